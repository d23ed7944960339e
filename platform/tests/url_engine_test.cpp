// Our parser against the engine's own: a generated corpus of hostile absolute addresses, each
// read by url_parse and by `new URL()` inside a real web view. The host checks are only as
// good as this agreement.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unicode/utf8.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/url.hpp"
#include "support/wpt_url_data.hpp"

namespace platform {
namespace {

using nlohmann::json;

// --- The engine ----------------------------------------------------------------------------

// The page does the reading; the test only hands it lists and collects what it posts back.
constexpr const char* kJudgePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>judge</title>
<script>
function judge(list) {
  const hrefs = list.map((s) => {
    try { return new URL(s).href; } catch (e) { return null; }
  });
  window.webkit.messageHandlers.urls.postMessage(JSON.stringify(hrefs));
}
</script></head><body></body></html>)";

// Drives one web view from the test's own thread. Call load() first, since parse() runs a function
// that the loaded page defines. The signal handlers and callbacks get `this` as their data and run
// while spin_until turns the main loop, handing results back through loaded_, reply_ and
// script_failed_. That stored pointer is why the object cannot be copied.
class EngineParser {
 public:
  EngineParser() {
    window_ = gtk_offscreen_window_new();
    // Nothing on disk: the cases run at once in one session, and the default context's
    // data folder would be one database for all of them.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    // The view holds its own reference to the context, so this drops the constructor's one and the
    // context lives as long as the view needs it.
    g_object_unref(context);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
    // The detail after "::" must match both the name registered below and `messageHandlers.urls`
    // in the page, or the reply never arrives. Connecting before registering leaves no moment in
    // which a message could come with nobody listening.
    g_signal_connect(manager, "script-message-received::urls", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, "urls");
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    gtk_widget_show_all(window_);
  }
  // Destroying the window destroys the view packed into it, so view_ needs no release of its own.
  ~EngineParser() { gtk_widget_destroy(window_); }
  EngineParser(const EngineParser&) = delete;
  EngineParser& operator=(const EngineParser&) = delete;

  // WebKit loads asynchronously, so this turns the main loop until the finished event, for at most
  // 30 seconds. loaded_ is never cleared, so it vouches for the first load and not for a later
  // one.
  bool load() {
    webkit_web_view_load_html(view_, kJudgePage, "file:///judge.html");
    return spin_until([&] { return loaded_; }, 30);
  }

  // One href per input, null where the engine throws; none when the page never answered.
  std::optional<std::vector<std::optional<std::string>>> parse(
      const std::vector<std::string>& inputs) {
    // Both outcomes of an earlier call are cleared, because the wait below ends as soon as either
    // is set and would otherwise return the previous batch's answer at once.
    reply_.reset();
    script_failed_ = false;
    // ASCII-only JSON is also a JavaScript literal, whatever the inputs hold.
    const std::string script =
        "judge(" + json(inputs).dump(-1, ' ', true, json::error_handler_t::replace) + ");";
    // The evaluation and the page's message complete separately. on_evaluated only notes a script
    // error, while the hrefs come through on_message.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, on_evaluated, this);
    // A script error ends the wait early instead of letting it run for the full 60 seconds. The
    // next line then tells that case from a real reply.
    if (!spin_until([&] { return reply_.has_value() || script_failed_; }, 60)) return std::nullopt;
    if (!reply_) return std::nullopt;
    const json hrefs = json::parse(*reply_, nullptr, false);
    // The caller matches answers to inputs by index, so a list of another length is useless as a
    // whole. Text that is not JSON parses to a discarded value, which is not an array and ends
    // here too.
    if (!hrefs.is_array() || hrefs.size() != inputs.size()) return std::nullopt;
    std::vector<std::optional<std::string>> out;
    for (const json& href : hrefs) {
      if (href.is_string()) {
        out.emplace_back(href.get<std::string>());
      } else {
        // An empty optional stands for an address the engine refused, and keeps its place so later
        // answers stay aligned.
        out.emplace_back();
      }
    }
    return out;
  }

 private:
  // Turns the default main context until `done` holds or the time is up. Iterations block, so the
  // timer also serves to wake the loop when nothing else happens. `done` is asked once more at the
  // end, so a result that arrives together with the timeout still counts.
  template <typename Done>
  static bool spin_until(Done done, guint seconds) {
    bool timed_out = false;
    const guint timer = g_timeout_add_seconds(
        seconds,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          // Fired, the timer removes itself here. Unfired, it must be removed after the loop,
          // because it points at a local variable of a function about to return. Removing it in
          // both cases would make GLib complain about an unknown source.
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    return done();
  }

  // The signal also fires for earlier stages of a load, when the page's script may not have run
  // yet, so those are ignored.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<EngineParser*>(self)->loaded_ = true;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    g_autofree char* text = jsc_value_to_string(value);
    // A missing text is stored as "" so that the wait still ends. parse() then finds that it is
    // not JSON and returns nothing, without running into the timeout.
    static_cast<EngineParser*>(self)->reply_ = text != nullptr ? text : "";
  }

  // Finishing the call is what yields the error. The value itself is unused, since judge() returns
  // nothing and posts its answer as a message.
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error != nullptr) {
      ADD_FAILURE() << "page script failed: " << error->message;
      static_cast<EngineParser*>(self)->script_failed_ = true;
    }
  }

  GtkWidget* window_ = nullptr;  // owns the view
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  bool script_failed_ = false;
  // The raw JSON text posted by the page, empty until a message arrives for the current parse().
  std::optional<std::string> reply_;
};

// --- The corpus ----------------------------------------------------------------------------

// Small and fully specified, so the corpus is the same on every machine and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  // One SplitMix64 step: the state advances by a fixed odd constant and the result is a scrambled
  // copy of it. The arithmetic relies on unsigned 64-bit wrap-around, which is well defined. Each
  // draw moves the state, so an added or removed draw changes everything generated after it.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must not be zero, since the remainder would be undefined, so pick()
  // likewise needs a list with at least one item.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // below(100) gives 0 to 99, so chance(0) is never true, chance(100) is always true and
  // chance(30) holds for the 30 values 0 to 29.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  uint64_t state_;
};

std::string utf8(char32_t c) {
  std::string out;
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  // The macro writes without checking bounds or the value, so the buffer has the longest length a
  // code point can need and `c` must be a real code point. U+00E9, for example, becomes the two
  // bytes C3 A9.
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  out.append(bytes, static_cast<size_t>(length));
  return out;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out += utf8(c);
  return out;
}

// Splits text so that edits can fall between characters and never inside a multi-byte sequence.
// The input must be well-formed UTF-8: for a malformed sequence U8_NEXT yields a negative value,
// which utf8() could not turn back into the same bytes.
std::u32string code_points(const std::string& text) {
  std::u32string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // The macro moves `i` past the whole sequence itself, which is why the loop header has no
    // increment.
    U8_NEXT(s, i, length, c);
    out += static_cast<char32_t>(c);
  }
  return out;
}

// Punycode as written in "xn--" labels, written here so the corpus can hold encodings of
// labels that no IDNA library would produce (upper case, disallowed or bidi-broken text).
std::string punycode(const std::u32string& input) {
  // The parameters that RFC 3492 fixes for Punycode. A decoder uses the same ones, so changing any
  // of them yields labels that decode to other text.
  constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  // Values 0 to 25 become 'a' to 'z' and 26 to 35 become '0' to '9', so 26 gives '0' and 35 gives
  // '9'.
  auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  // Sets the bias for the next number from the size of the last one, so that numbers of similar
  // size come out short. The first delta is damped much harder, by 700 instead of 2, because it
  // also covers the jump from U+0080 to the script in use.
  auto adapt = [&](uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t c : input) {
    // ASCII characters are copied first, in order and with their case kept, which is how
    // upper-case letters get into a label.
    if (c < 0x80) out += static_cast<char>(c);
  }
  const auto basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0) out += '-';
  uint32_t n = 0x80, delta = 0, bias = 72;
  while (handled < input.size()) {
    // Finds the smallest code point not yet encoded. There is one as long as `handled` is below
    // the input's length, because everything below `n` has been written already.
    uint32_t m = UINT32_MAX;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) ++delta;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        // The threshold is k - bias held within 1 to 26. A digit below its threshold ends the
        // number, so the decoder needs no separator between numbers.
        const uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      // The count includes the character just written, and handled == basic is true for the first
      // insertion alone. Both must be worked out before `handled` goes up.
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    // Steps from the place after the last character to the first place for the next code point
    // value, keeping delta and n in step with the decoder.
    ++delta;
    ++n;
  }
  return out;
}

const std::vector<std::string> kStrictSchemes = {"https", "http", "ws", "wss"};
// Repeated entries act as weights, so plain "https" comes up 3 times in 15. The odd spellings
// still read as one of the strict schemes once case, tabs, newlines and leading controls are dealt
// with.
const std::vector<std::string> kSchemeSpellings = {
    "https", "https", "https",   "http",    "http",   "ws",       "wss", "HTTPS",
    "Http",  "wSs",   "h\tttps", "htt\nps", " https", "\x01http", "hTTp"};
const std::vector<std::string> kOtherSchemes = {"file", "data", "velto", "sc",
                                                "ftp",  "FILE", "web+x"};
// For http, https, ws and wss the URL standard accepts missing, extra or backward slashes here, so
// each of these still leads to the host. For other schemes the same text may start a path instead.
const std::vector<std::string> kSeparators = {"://",   "://",  "://",   "://",  ":/",    ":",
                                              ":\\\\", ":///", "://\\", ":\\/", ":/\t/", "://\n"};
const std::vector<std::string> kBaseHosts = {"app.velto.example", "localhost", "127.0.0.1",
                                             "play.velto.example", "velto.example"};
// Ways to write a label separator, or to disturb one: other full stops that IDNA maps to '.',
// percent-encoded forms, an empty label from "..", and a soft hyphen beside the dot.
const std::vector<std::string> kDots = {"\uFF0E",    "\u3002", "\uFF61",  "%2e",     "%2E",
                                        "%E3%80%82", "..",     "\u00AD.", ".\u00AD", "%ef%bc%8e"};
const std::vector<std::string> kInvisibles = {"\u00AD", "\u200B", "\u200C", "\u200D",
                                              "\uFEFF", "\u034F", "\u2060", "%C2%AD"};
const std::vector<std::string> kLookalikes = {
    "\u0430", "\u0131", "\u017F", "\u212A", "\u01C6", "\u00E9", "e\u0301", "\u00DF",
    "\u03C3", "\u0391", "\u0130", "\uFF21", "\uFF41", "%61",    "%41",     "A",
    "\u24D0", "\u1D43", "\uFB00", "\u2163", "\u00A0", "\u3000", "\uFFFD",  "\u2028"};
// Not each of these is refused: '!' and '~' may stand in a host, while '<' and an encoded slash
// "%2F" make it fail. The two parsers must agree on which is which.
const std::vector<std::string> kForbidden = {
    "<", ">", "^", "|", "%", " ", "*",   "'",   "\"",  "{",   "}",   "`",   "=", "!",
    "$", "&", "(", ",", ";", "~", "%00", "%20", "%2F", "%5C", "%40", "%zz", "%", "%3A"};
// Punycode as it appears in the wild, good and bad.
const std::vector<std::string> kXnLabels = {
    "xn--",          "xn--xasmq6b", "xn--pp",         "xn--a",           "xn--pokxncvks",
    "xn--ls8h",      "xn--ls8h=",   "xn--zca",        "xn--bcher-kva",   "XN--BCHER-KVA",
    "xn--nxasmq6b",  "xn--1ug",     "xn--0ug",        "xn--a-yoc",       "xn--zn7c",
    "xn--abc-",      "xn---",       "xn--9",          "xn--99999999999", "xn--ab--c",
    "xn--tda",       "xn--mgbh0fb", "xn--e1afmkfd",   "xn--fiqs8s",      "xn--zz-",
    "xn--a-",        "xn--ss-",     "xn--bcher-kvaa", "xn--bcher-kv",    "xn--bcher-",
    "xn--f-qfa",     "xn--4db",     "xn--ab-fsf",     "xn--ls8h1",       "Xn--zca",
    "xn--zca\u00DF", "xn--\u00E9",  "xn--a.xn--zca",  "xn--xn--zca",     "xn--0",
};
// Letters from many scripts, with marks, joiners and bidi characters for the IDNA rules.
const std::vector<char32_t> kLabelLetters = {
    'a',    'b',    'z',    '0',    '9',    '-',    'A',     0x00E9,  0x00FC, 0x00DF,
    0x00C0, 0x0131, 0x03B1, 0x03C3, 0x03C2, 0x0391, 0x0430,  0x044F,  0x0410, 0x05D0,
    0x05D1, 0x0627, 0x0628, 0x0661, 0x06F1, 0x0301, 0x0308,  0x094D,  0x0915, 0x200C,
    0x200D, 0x00B7, 0x0375, 0x30FB, 0x3042, 0x4E2D, 0xAC00,  0x1F600, 0x2603, 0x2126,
    0x00AD, 0xFF41, 0x2488, 0x0080, 0xE000, 0xFFFF, 0x1D400, 0x0640,  0x0E01, 0x10A0};
// Covers the edges of the port rules: 65535 is the last valid port and 65536 fails, ":00080" reads
// as 80, and a scheme's default port vanishes from the href.
const std::vector<std::string> kPorts = {"",       "",       "",       ":",
                                         ":443",   ":80",    ":8443",  ":0",
                                         ":00080", ":65535", ":65536", ":99999999999",
                                         ":-1",    ":1a",    ": 80",   ":\uFF18\uFF10",
                                         ":\t443", ":443:",  ":0443",  ":8080",
                                         ":21"};
// The last '@' before the host ends the credentials, so "a@b@" is all user info and
// "app.velto.example@" puts a familiar name where it is not the host. In "user\\@" the backslash
// ends the authority on special schemes, making "user" the host.
const std::vector<std::string> kUserinfos = {"",
                                             "",
                                             "",
                                             "",
                                             "user@",
                                             "user:pass@",
                                             "@",
                                             ":@",
                                             "app.velto.example@",
                                             "a@b@",
                                             "%40@",
                                             "us\ter@",
                                             "u:p:q@",
                                             "\u00FC:\u00DF@",
                                             "user\\@",
                                             "u%3Ap@",
                                             "a b@",
                                             "[::1]@",
                                             "u:@",
                                             ":p@",
                                             "\uFF20@"};
// Includes dot segments in plain and encoded form. On special schemes backslashes count as
// slashes, so "\\x\\..\\y" resolves to the path "/y".
const std::vector<std::string> kTails = {
    "/app/gorvane?standalone=1&sv=1.0.0.2",
    "/x",
    "/",
    "",
    "/s",
    "/%2e/",
    "/%2E%2E/x",
    "/../a",
    "\\x\\..\\y",
    "?q#f",
    "/a\tb",
    "/a\nb",
    "#frag",
    "?",
    "/a/./b/%2e%2E/c",
    "/\u00E9?\u00E9#\u00E9",
    "/a b?c d#e f",
    "/{}|^`",
    "?'\"<>",
    "/%zz%41",
    "//double",
    "/C:/../x",
};
// Fragments that change how the surrounding text is split when they land in the middle of it. The
// NUL entry is built by count, because a plain "\0" literal would become an empty string.
const std::vector<std::string> kInsertions = {"@",      "\\",     "%2e",
                                              "%2E%2E", "\uFF0E", "\u3002",
                                              "\uFF61", "\u00AD", "\t",
                                              "\n",     "\r",     "xn--",
                                              ":",      "/",      "[",
                                              "]",      "%",      "#",
                                              "?",      " ",      "\u200B",
                                              "\u00DF", "\uFF21", "0x",
                                              ".",      "%25",    std::string(1, '\0'),
                                              "\u00A0", "..",     "%40"};

// Writes one value in hex, in octal, with leading zeros, or in half of the cases as plain decimal.
// The third form is decimal digits that a parser reads as octal: 127 becomes "00127", which means
// 87, and 9 becomes "009", which is no valid octal number.
std::string ipv4_number(Rng& rng, uint64_t value) {
  switch (rng.below(6)) {
    case 0: {
      char text[32];
      std::snprintf(text, sizeof text, rng.chance(50) ? "0x%llx" : "0X%llX",
                    static_cast<unsigned long long>(value));
      return text;
    }
    case 1: {
      char text[32];
      std::snprintf(text, sizeof text, "0%llo", static_cast<unsigned long long>(value));
      return text;
    }
    case 2:
      return "00" + std::to_string(value);
    default:
      return std::to_string(value);
  }
}

std::string ipv4_host(Rng& rng) {
  static const std::vector<std::string> kFixed = {"127.1",
                                                  "2130706433",
                                                  "0x7f000001",
                                                  "127.0.0.1.",
                                                  "127.0.0.1..",
                                                  "256.0.0.1",
                                                  "0x100000000",
                                                  "1.2.3.4.5",
                                                  "09.1",
                                                  "0x",
                                                  "1.0x",
                                                  "4294967295",
                                                  "4294967296",
                                                  "127.0.0.0x1",
                                                  "%31%32%37.0.0.1",
                                                  "\uFF11\uFF12\uFF17.0.0.1",
                                                  "127.0.0.1\uFF0E",
                                                  "0..1",
                                                  ".127.0.0.1",
                                                  "127.0.0.08",
                                                  "0x7f.0x0.0x0.0x1",
                                                  "0x7g.1",
                                                  "1.2.3.0x",
                                                  "1.2.3.09",
                                                  "0",
                                                  "00",
                                                  "0.0.0.0",
                                                  "255.255.255.255",
                                                  "127.0.1",
                                                  "1.65536",
                                                  "1.2.65535",
                                                  "1.2.65536",
                                                  "1.16777216",
                                                  "0xffffffff",
                                                  "0xffffffff.",
                                                  "1e1.0.0.1",
                                                  "127.0.0.1%00",
                                                  "127.0.0.1:",
                                                  "foo.127.0.0.1",
                                                  "127.0.0.1.foo",
                                                  "foo.09",
                                                  "foo.0x",
                                                  "foo.0x4",
                                                  "foo.1.",
                                                  "1.foo"};
  if (rng.chance(40)) return rng.pick(kFixed);
  const size_t parts = 1 + rng.below(5);
  std::string out;
  for (size_t i = 0; i < parts; ++i) {
    if (i > 0) out += '.';
    // Values stay below the limit, so these reach just to or past an edge: 255, 299, 65535, 2^24
    // and 2^32. The larger three are for the last part alone, which in short forms such as "127.1"
    // fills all the remaining bytes.
    static const uint64_t kLimits[] = {256, 300, 65536, 16777217, 4294967297ull};
    const bool last = i + 1 == parts;
    const uint64_t limit =
        last && rng.chance(50) ? kLimits[2 + rng.below(3)] : kLimits[rng.below(2)];
    out += ipv4_number(rng, rng.next() % limit);
  }
  // A parser drops one trailing dot before it reads the parts. With two, an empty last part
  // remains and the host is no longer read as a number.
  for (size_t dots = rng.chance(15) ? 1 + rng.below(2) : 0; dots > 0; --dots) out += '.';
  return out;
}

std::string ipv6_host(Rng& rng) {
  static const std::vector<std::string> kFixed = {"[::1]",
                                                  "[0:0:0:0:0:0:0:1]",
                                                  "[::ffff:127.0.0.1]",
                                                  "[::127.0.0.1]",
                                                  "[1:2:3:4:5:6:7:8]",
                                                  "[1:2:3:4:5:6:7:8:9]",
                                                  "[::1%25eth0]",
                                                  "[fe80::1%eth0]",
                                                  "[::1",
                                                  "::1]",
                                                  "[:1]",
                                                  "[1::2::3]",
                                                  "[::ffff:1.2.3]",
                                                  "[::ffff:01.2.3.4]",
                                                  "[1:2:3:4:5:6:1.2.3.4]",
                                                  "[1:2:3:4:5:6:7:1.2.3.4]",
                                                  "[v1.x]",
                                                  "[FFFF::]",
                                                  "[0::0]",
                                                  "[::1.2.3.4x]",
                                                  "[12345::]",
                                                  "[::]",
                                                  "[:::]",
                                                  "[1:]",
                                                  "[::1:]",
                                                  "[\uFF1A\uFF1A1]",
                                                  "[%3A%3A1]",
                                                  "[::1]]",
                                                  "[[::1]]",
                                                  "[::ffff:256.0.0.1]",
                                                  "[::ffff:1.2.3.4.5]",
                                                  "[::0x7f.0.0.1]",
                                                  "[1::8:1.2.3.4]",
                                                  "[0000:0000::00001]",
                                                  "[::A:b:C]",
                                                  "[ ::1]",
                                                  "[::1\t]",
                                                  "[::1\n:2]",
                                                  "[]",
                                                  "[::1]x"};
  if (rng.chance(40)) return rng.pick(kFixed);
  uint16_t pieces[8];
  for (uint16_t& piece : pieces) {
    // About half the pieces are zero and a quarter are a single hex digit, so runs of zeros that
    // the serializer must shorten to "::" are common.
    piece = rng.chance(50) ? 0 : static_cast<uint16_t>(rng.chance(50) ? rng.below(16) : rng.next());
  }
  const bool v4_tail = rng.chance(20);
  // The dotted tail stands for the last two 16-bit pieces, leaving six to write in hex.
  const size_t count = v4_tail ? 6 : 8;
  const size_t zip_at = rng.below(count + 2);  // past the end: no "::"
  const size_t zip_len = 1 + rng.below(4);
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i == zip_at) {
      out += "::";
      // With the loop's own increment this skips zip_len pieces, whatever their values. A gap that
      // runs past the end just stops the loop: with 8 pieces, zip_at 6 and zip_len 4, the text
      // ends in "::".
      i += zip_len - 1;
      continue;
    }
    if (i > 0 && out.back() != ':') out += ':';
    char text[16];
    // The "%05x" form always writes five digits, one more than a piece may have, so it asks for a
    // refusal. "%04X" tests leading zeros and upper case, which the href must normalize.
    std::snprintf(text, sizeof text, rng.chance(20) ? "%04X" : (rng.chance(10) ? "%05x" : "%x"),
                  pieces[i]);
    out += text;
  }
  if (v4_tail) {
    if (out.back() != ':') out += ':';
    // The first number can be 256 to 259, which does not fit a byte and should be refused by both
    // sides.
    out += std::to_string(rng.below(260)) + "." + std::to_string(rng.below(256)) + "." +
           std::to_string(rng.below(256)) + "." + std::to_string(rng.below(256));
  }
  if (rng.chance(10)) out += "%25eth0";
  out += "]";
  return out;
}

std::u32string random_label(Rng& rng) {
  std::u32string label;
  for (size_t n = 1 + rng.below(7); n > 0; --n) label += rng.pick(kLabelLetters);
  return label;
}

// A "xn--" label: an encoding of a random label, then perhaps broken on purpose.
std::string xn_label(Rng& rng) {
  if (rng.chance(35)) return rng.pick(kXnLabels);
  std::string label = "xn--" + punycode(random_label(rng));
  switch (rng.below(6)) {
    case 0:
      // The offset 4 skips "xn--". At least one character follows, because random_label never
      // returns an empty label.
      label[4 + rng.below(label.size() - 4)] = "abcxyz019-"[rng.below(10)];
      break;
    case 1:
      // The new length runs from 4 up to the full size, so the result may be a bare "xn--" or the
      // label unchanged.
      label.resize(4 + rng.below(label.size() - 3));
      break;
    case 2:
      label += "abc9-"[rng.below(5)];
      break;
    case 3:
      std::transform(label.begin(), label.end(), label.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      break;
    default:
      break;
  }
  return label;
}

// Replaces one randomly chosen occurrence. Text without `from` comes back unchanged, as
// "localhost" does when a dot is asked for.
std::string replace_one(Rng& rng, const std::string& text, char from, const std::string& to) {
  std::vector<size_t> at;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == from) at.push_back(i);
  }
  if (at.empty()) return text;
  std::string out = text;
  out.replace(rng.pick(at), 1, to);
  return out;
}

std::string insert_at_code_point(Rng& rng, const std::string& text, const std::string& what) {
  std::u32string points = code_points(text);
  // The extra 1 allows the place after the last character as well as the one before the first.
  const size_t at = rng.below(points.size() + 1);
  return utf8(points.substr(0, at)) + what + utf8(points.substr(at));
}

std::string host(Rng& rng) {
  const std::string base = rng.pick(kBaseHosts);
  switch (rng.below(12)) {
    case 0:
      return base;
    case 1:
      return replace_one(rng, base, '.', rng.pick(kDots));
    case 2:
      return insert_at_code_point(rng, base, rng.pick(kInvisibles));
    case 3: {
      std::u32string points = code_points(base);
      const size_t at = rng.below(points.size());
      return utf8(points.substr(0, at)) + rng.pick(kLookalikes) + utf8(points.substr(at + 1));
    }
    case 4:
      return xn_label(rng) + (rng.chance(70) ? ".velto.example" : "");
    case 5:
      return "app." + xn_label(rng) + (rng.chance(50) ? ".example" : "");
    case 6:
      return ipv4_host(rng);
    case 7:
      return ipv6_host(rng);
    case 8: {
      std::string out;
      for (size_t n = 1 + rng.below(3); n > 0; --n) {
        // Labels are never empty, so an empty `out` means the first round and no separator is due.
        if (!out.empty()) out += rng.chance(85) ? "." : rng.pick(kDots);
        out += utf8(random_label(rng));
      }
      return out;
    }
    case 9:
      return insert_at_code_point(rng, base, rng.pick(kForbidden));
    case 10: {
      // Every byte of the host percent-encoded, or only some.
      std::string out;
      for (unsigned char c : base) {
        // Room for '%', two hex digits and the closing NUL.
        char text[4];
        std::snprintf(text, sizeof text, "%%%02X", c);
        out += rng.chance(50) ? std::string(text) : std::string(1, static_cast<char>(c));
      }
      return out;
    }
    default: {
      std::string out = base;
      for (char& c : out) {
        if (rng.chance(30)) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      return out;
    }
  }
}

std::string address(Rng& rng) {
  const bool strict = rng.chance(85);
  std::string out = strict ? rng.pick(kSchemeSpellings) : rng.pick(kOtherSchemes);
  out += rng.pick(kSeparators);
  out += rng.pick(kUserinfos);
  out += host(rng);
  out += rng.pick(kPorts);
  out += rng.pick(kTails);
  // Insertions can land anywhere, the scheme included, so an address begun as "https" may end up
  // with another scheme or none. That is why the comparison later reads the scheme from the
  // finished text.
  if (rng.chance(30)) {
    for (size_t n = 1 + rng.below(2); n > 0; --n) {
      out = insert_at_code_point(rng, out, rng.pick(kInsertions));
    }
  }
  return out;
}

// Returns distinct addresses in the order they were generated. The limit of four attempts per
// wanted address ends the loop even if the generator keeps repeating itself, so the result can be
// shorter than `size` and callers must check it.
std::vector<std::string> corpus(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (size_t attempts = 0; out.size() < size && attempts < size * 4; ++attempts) {
    std::string candidate = address(rng);
    if (seen.insert(candidate).second) out.push_back(std::move(candidate));
  }
  return out;
}

// The scheme as a parser reads it: after leading controls and spaces, without tabs and
// newlines, in lower case. Empty when the input has none.
std::string scheme_of(const std::string& input) {
  std::string scheme;
  size_t i = 0;
  while (i < input.size() && static_cast<unsigned char>(input[i]) <= 0x20) ++i;
  for (; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme;
    // Any other character before the first ':' means there is no scheme, as in "//host:80", and
    // the result is empty.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') break;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "";
}

std::string shown(const std::optional<std::string>& href) {
  // Escaping everything outside ASCII makes invisible and lookalike characters readable in the
  // log. A real href appears in quotes, so it cannot be mistaken for the word used for a refusal.
  return href ? json(*href).dump(-1, ' ', true) : "failure";
}

TEST(UrlEngineTest, PunycodeOfTheCorpusIsTheStandardOne) {
  // The generator's own encoder: a wrong one would fill the corpus with noise labels only.
  EXPECT_EQ(punycode(U"b\u00FCcher"), "bcher-kva");
  // No ASCII part, so no hyphen: the delta is (0xDF - 0x80) * 1 = 95, written as the digits 25, 2
  // and 0.
  EXPECT_EQ(punycode(U"\u00DF"), "zca");
  // Eight insertions in a row also exercise the bias adaptation, which a single non-ASCII letter
  // does not show.
  EXPECT_EQ(punycode(U"\u03B5\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC"), "hxargifdar");
  EXPECT_EQ(punycode(U"\u2603"), "n3h");
}

bool is_strict(const std::string& scheme) {
  // Compares exactly, so the argument must already be in the lower-case form that scheme_of
  // returns.
  return std::find(kStrictSchemes.begin(), kStrictSchemes.end(), scheme) != kStrictSchemes.end();
}

// Every input read by both parsers; a disagreement on a special scheme fails the test, the
// others are only counted, since the engine departs from the standard there.
void compare_with_engine(const std::vector<std::string>& inputs, const char* what) {
  // Unlike gtk_init, this reports a missing display instead of ending the whole test program. A
  // failed ASSERT leaves just this function, which has to return void for that.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run inside tools/test-session";
  EngineParser engine;
  ASSERT_TRUE(engine.load()) << "the judge page never finished loading";

  // Each batch is one script and gets its own 60 second wait in parse(), so 12000 inputs make four
  // round trips. Answers are appended in order, which keeps theirs[i] paired with inputs[i].
  constexpr size_t kBatch = 3000;
  std::vector<std::optional<std::string>> theirs;
  for (size_t start = 0; start < inputs.size(); start += kBatch) {
    const std::vector<std::string> batch(
        inputs.begin() + static_cast<std::ptrdiff_t>(start),
        inputs.begin() + static_cast<std::ptrdiff_t>(std::min(inputs.size(), start + kBatch)));
    auto hrefs = engine.parse(batch);
    ASSERT_TRUE(hrefs.has_value()) << "the page gave no answer for the batch at " << start;
    theirs.insert(theirs.end(), hrefs->begin(), hrefs->end());
  }

  struct Count {
    size_t cases = 0, refused = 0, disagreements = 0;
    std::vector<std::string> samples;
  };
  std::map<std::string, Count> by_scheme;
  size_t strict_disagreements = 0, other_disagreements = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto parsed = url_parse(inputs[i]);
    const std::optional<std::string> ours = parsed ? std::optional(parsed->href()) : std::nullopt;
    const std::string scheme = scheme_of(inputs[i]);
    const bool strict = is_strict(scheme);
    // Mangled schemes share one "(other)" row, so the report does not grow a row for each. The ':'
    // is added because scheme_of returns a name only when it meets one, and the call also folds
    // "FILE" into "file".
    const bool known =
        strict || std::any_of(kOtherSchemes.begin(), kOtherSchemes.end(),
                              [&](const std::string& s) { return scheme_of(s + ":") == scheme; });
    Count& count = by_scheme[known ? scheme : "(other)"];
    ++count.cases;
    if (!theirs[i]) ++count.refused;
    // Two refusals compare equal and count as agreement, while a refusal against any href is a
    // disagreement.
    if (ours == theirs[i]) continue;
    ++count.disagreements;
    ++(strict ? strict_disagreements : other_disagreements);
    const std::string line = json(inputs[i]).dump(-1, ' ', true) + ": ours " + shown(ours) +
                             ", engine " + shown(theirs[i]);
    if (count.samples.size() < 3) count.samples.push_back(line);
    // At most 40 cases are printed as failures to keep the log readable. The rest are still
    // counted and reach the final check below.
    if (strict && strict_disagreements <= 40) ADD_FAILURE() << line;
  }

  std::cout << what << ": " << inputs.size() << " addresses; " << strict_disagreements
            << " disagreements on http, https, ws and wss, " << other_disagreements
            << " on other schemes\n";
  for (const auto& [scheme, count] : by_scheme) {
    std::cout << "  " << scheme << ": " << count.cases << " cases, " << count.refused
              << " refused by the engine, " << count.disagreements << " disagreements\n";
    // Disagreements on the strict schemes were already listed as failures, so samples are printed
    // for the others only.
    if (is_strict(scheme)) continue;
    for (const std::string& sample : count.samples) std::cout << "    " << sample << "\n";
  }
  EXPECT_EQ(strict_disagreements, 0u);
}

TEST(UrlEngineTest, GeneratedHostileAddresses) {
  constexpr uint64_t kSeed = 0x5EED0F1E0DD5ull;
  const std::vector<std::string> inputs = corpus(12000, kSeed);
  // Guards against a generator that mostly repeats itself, where the comparison could pass on very
  // few addresses.
  ASSERT_GE(inputs.size(), 10000u);
  compare_with_engine(inputs, "generated corpus");
}

// The shared test data, put to the engine as it is: where this copy of the data and the
// engine part ways, the engine is the one the host checks must follow.
TEST(UrlEngineTest, SharedTestDataInputs) {
  std::vector<std::string> inputs;
  for (const json& entry : velto::testing::load_wpt_url_data("urltestdata.json")) {
    // Entries with a base are left out because the page calls `new URL` with a single argument.
    // Array items that are not objects carry no case.
    if (entry.is_object() && entry["base"].is_null()) inputs.push_back(entry["input"]);
  }
  for (const char* name : {"toascii.json", "IdnaTestV2.json"}) {
    for (const json& entry : velto::testing::load_wpt_url_data(name)) {
      if (!entry.is_object() || entry["input"].get<std::string>().empty()) continue;
      inputs.push_back("https://" + entry["input"].get<std::string>() + "/x");
    }
  }
  // Data that fails to load comes back as an empty array, so this stops the test before it starts
  // a web view for a handful of inputs.
  ASSERT_GT(inputs.size(), 3000u);
  compare_with_engine(inputs, "shared test data");
}

}  // namespace
}  // namespace platform
