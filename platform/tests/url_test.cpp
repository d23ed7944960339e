#include "platform/url.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform {
namespace {

using nlohmann::json;

// JSON text may hold a lone UTF-16 surrogate escape, which the JSON reader refuses; a page
// script's string reaches the engine with it as U+FFFD, so that is what the case means.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](size_t i, unsigned low, unsigned high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return value >= low && value <= high;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
    } else if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
    } else if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

json load_data(const std::string& name) {
  const std::string path = std::string(VELTO_WPT_URL_DIR) + "/" + name;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return json::parse(replace_lone_surrogates(text));
}

// Before ICU 76 the IDNA mapping is Unicode 15's; the data follows a later Unicode, which maps
// or ignores these code points where Unicode 15 disallows them (and maps U+1E9E to U+00DF, not
// "ss"). A code point this ICU does not know at all is newer still. The engine links the same
// ICU, so it reads such hosts as we do; a newer ICU must pass these cases outright.
bool idna_changed_since_this_icu(UChar32 c) {
  if (u_charType(c) == U_UNASSIGNED) return true;
#if U_ICU_VERSION_MAJOR_NUM < 76
  if ((c >= 0x10A0 && c <= 0x10C5) || (c >= 0x1D173 && c <= 0x1D17A)) return true;
  static constexpr UChar32 kChanged[] = {0x04C0,  0x115F,  0x1160,  0x17B4,  0x17B5, 0x180E,
                                         0x1E9E,  0x206B,  0x2132,  0x2183,  0x3164, 0xFFA0,
                                         0x2F868, 0x2F874, 0x2F91F, 0x2F95F, 0x2F9BF};
  return std::find(std::begin(kChanged), std::end(kChanged), c) != std::end(kChanged);
#else
  return false;
#endif
}

bool has_idna_change_since_this_icu(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && idna_changed_since_this_icu(c)) return true;
  }
  return false;
}

// Escapes controls and other invisible characters so a failing input reads unambiguously.
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// The parts of a parsed address as a page script reads them.
struct Parts {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
};

Parts parts_of(const Url& url) {
  Parts parts;
  parts.href = url.href();
  parts.protocol = url.scheme + ":";
  parts.username = url.username;
  parts.password = url.password;
  parts.host = url.host_and_port();
  parts.hostname = url.host.value_or("");
  parts.port = url.port ? std::to_string(*url.port) : "";
  parts.pathname = url.path;
  parts.search = url.query && !url.query->empty() ? "?" + *url.query : "";
  parts.hash = url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
  return parts;
}

// Empty when the parse gives what the case expects; otherwise every difference.
std::string mismatch(const json& expected, std::string_view input) {
  const auto parsed = url_parse(input);
  if (expected.value("failure", false)) {
    return parsed ? "parsed as " + quoted(parsed->href()) + ", expected failure" : "";
  }
  if (!parsed) {
    return "failed (" + parsed.error().what + "), expected " +
           quoted(expected["href"].get<std::string>());
  }
  const Parts got = parts_of(*parsed);
  const std::pair<const char*, const std::string*> fields[] = {
      {"href", &got.href},         {"protocol", &got.protocol}, {"username", &got.username},
      {"password", &got.password}, {"host", &got.host},         {"hostname", &got.hostname},
      {"port", &got.port},         {"pathname", &got.pathname}, {"search", &got.search},
      {"hash", &got.hash},
  };
  std::string diff;
  for (const auto& [name, value] : fields) {
    if (!expected.contains(name)) continue;
    const std::string want = expected[name].get<std::string>();
    if (*value != want) {
      diff += std::string(name) + " " + quoted(*value) + " != " + quoted(want) + "; ";
    }
  }
  return diff;
}

struct Tally {
  int ran = 0;
  int passed = 0;
  int unicode_version = 0;  // failed only for a code point this ICU's Unicode maps otherwise
  bool allow_unicode_version = false;

  void count(const std::string& input, const std::string& reason) {
    ++ran;
    if (reason.empty()) {
      ++passed;
    } else if (allow_unicode_version && has_idna_change_since_this_icu(input)) {
      ++unicode_version;
      std::cout << "  differs by Unicode version: " << quoted(input) << ": " << reason << "\n";
    } else {
      ADD_FAILURE() << quoted(input) << ": " << reason;
    }
  }
  void print(const char* what) const {
    std::cout << what << ": " << ran << " ran, " << passed << " passed";
    if (unicode_version > 0) {
      std::cout << ", " << unicode_version << " differ by Unicode version (ICU " << U_ICU_VERSION
                << ")";
    }
    std::cout << "\n";
  }
};

TEST(UrlWptTest, UrlTestDataWithoutBase) {
  Tally tally;
  for (const json& entry : load_data("urltestdata.json")) {
    if (!entry.is_object() || !entry["base"].is_null()) continue;  // comment, or relative
    const std::string input = entry["input"].get<std::string>();
    tally.count(input, mismatch(entry, input));
  }
  tally.print("urltestdata (null base)");
  EXPECT_GT(tally.ran, 500);
  EXPECT_EQ(tally.passed, tally.ran);
}

// Each entry is a host put into "https://" + input + "/x"; output null means failure.
void run_host_cases(const json& entries, Tally& tally) {
  for (const json& entry : entries) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    if (input.empty()) continue;  // "https:///x" has no empty host to compare: it finds "x"
    json expected;
    if (entry["output"].is_null()) {
      expected["failure"] = true;
    } else {
      const std::string output = entry["output"].get<std::string>();
      expected = {{"href", "https://" + output + "/x"},
                  {"host", output},
                  {"hostname", output},
                  {"pathname", "/x"}};
    }
    tally.count(input, mismatch(expected, "https://" + input + "/x"));
  }
}

TEST(UrlWptTest, ToAsciiHosts) {
  Tally tally{.allow_unicode_version = true};
  run_host_cases(load_data("toascii.json"), tally);
  tally.print("toascii");
  EXPECT_GT(tally.ran, 80);
  EXPECT_EQ(tally.passed + tally.unicode_version, tally.ran);
}

TEST(UrlWptTest, IdnaTestHosts) {
  Tally tally{.allow_unicode_version = true};
  run_host_cases(load_data("IdnaTestV2.json"), tally);
  tally.print("IdnaTestV2");
  EXPECT_GT(tally.ran, 2000);
  EXPECT_EQ(tally.passed + tally.unicode_version, tally.ran);
}

// The cases the start-address, own-page and secondary-window checks turn on: each is a way
// to make an address look like one host to a naive reader and be another to the engine.
struct HostCase {
  std::string_view input;
  const char* host;  // nullptr: the parse must fail
  const char* href;
};

class UrlHostCheckTest : public testing::TestWithParam<HostCase> {};

TEST_P(UrlHostCheckTest, ReadsHostAsTheEngineDoes) {
  const HostCase& c = GetParam();
  const auto url = url_parse(c.input);
  if (c.host == nullptr) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value()) << url.error().what;
  EXPECT_EQ(url_host(*url), c.host);
  EXPECT_EQ(url->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlHostCheckTest,
    testing::Values(
        // Backslash is a slash in special schemes, so it ends the host; not in others.
        HostCase{"https:\\\\app.velto.example\\a\\b", "app.velto.example",
                 "https://app.velto.example/a/b"},
        HostCase{"https://evil.com\\@app.velto.example/", "evil.com",
                 "https://evil.com/@app.velto.example/"},
        HostCase{"sc://evil.com\\@app.velto.example/", "app.velto.example",
                 "sc://evil.com%5C@app.velto.example/"},
        HostCase{"https:app.velto.example", "app.velto.example", "https://app.velto.example/"},
        HostCase{"https:///\\//app.velto.example", "app.velto.example",
                 "https://app.velto.example/"},
        // Tabs and newlines vanish anywhere, leading and trailing controls and spaces too.
        HostCase{" \t\x01ht\ttps://app.velto\n.ex\rample/\n ", "app.velto.example",
                 "https://app.velto.example/"},
        HostCase{"HTTPS://APP.Velto.EXAMPLE/Path", "app.velto.example",
                 "https://app.velto.example/Path"},
        // User info before "@" is not the host, however host-like it looks.
        HostCase{"https://app.velto.example@evil.com/", "evil.com",
                 "https://app.velto.example@evil.com/"},
        HostCase{"https://app.velto.example:443@evil.com/", "evil.com",
                 "https://app.velto.example:443@evil.com/"},
        HostCase{"https://a@app.velto.example@evil.com/", "evil.com",
                 "https://a%40app.velto.example@evil.com/"},
        HostCase{"https://app.velto.example%2F@evil.com/", "evil.com",
                 "https://app.velto.example%2F@evil.com/"},
        // A suffix or a trailing dot makes another host.
        HostCase{"https://app.velto.example.evil.com/", "app.velto.example.evil.com",
                 "https://app.velto.example.evil.com/"},
        HostCase{"https://app.velto.example./", "app.velto.example.",
                 "https://app.velto.example./"},
        // Percent-encoding in a host is decoded before anything else looks at it.
        HostCase{"https://%61pp.velto.example/", "app.velto.example", "https://app.velto.example/"},
        HostCase{"https://app.velto.example%2eevil.com/", "app.velto.example.evil.com",
                 "https://app.velto.example.evil.com/"},
        HostCase{"https://app.velto.example%2F.evil.com/", nullptr, nullptr},
        // A host of another scheme is opaque: neither decoded, lower-cased nor mapped.
        HostCase{"sc://%61pp.Velto.example/", "%61pp.Velto.example", "sc://%61pp.Velto.example/"},
        HostCase{"sc://Fa\u00df.example/", "Fa%C3%9F.example", "sc://Fa%C3%9F.example/"},
        HostCase{"https://%ff.velto.example/", nullptr, nullptr},
        // IPv4 number forms all name one address.
        HostCase{"http://0x7f.1/", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://0177.0.0.01/", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://2130706433/", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://127.0.0.1./", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://%30x7f.1/", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://app.velto.0x7f/", nullptr, nullptr},
        HostCase{"http://127.0.0.256/", nullptr, nullptr},
        HostCase{"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]", "http://[::ffff:7f00:1]/"},
        HostCase{"http://[0:0::1]:8080/", "[::1]", "http://[::1]:8080/"},
        // Fullwidth letters and the ideographic full stop map to ASCII.
        HostCase{"https://\uff41\uff50\uff50\uff0e\uff56\uff45\uff4c\uff54\uff4f\u3002example/",
                 "app.velto.example", "https://app.velto.example/"},
        HostCase{"https://app.velto.example\uff0fevil/", nullptr, nullptr},
        // The default port is dropped, so "host:443" and "host" are the same https origin.
        HostCase{"https://app.velto.example:443/", "app.velto.example",
                 "https://app.velto.example/"},
        HostCase{"https://app.velto.example:00443/", "app.velto.example",
                 "https://app.velto.example/"},
        HostCase{"http://app.velto.example:443/", "app.velto.example",
                 "http://app.velto.example:443/"},
        HostCase{"https://app.velto.example:65536/", nullptr, nullptr},
        HostCase{"https://app.velto.example:4a/", nullptr, nullptr},
        HostCase{"https://app velto.example/", nullptr, nullptr},
        HostCase{std::string_view("https://app.velto.example\0/", 27), nullptr, nullptr},
        HostCase{"https:///", nullptr, nullptr},
        // Without a scheme there is nothing to resolve against.
        HostCase{"app.velto.example", nullptr, nullptr}));

TEST(UrlTest, AddressWithoutHost) {
  const auto url = url_parse("javascript:fetch('//app.velto.example')");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url_host(*url), std::nullopt);
  EXPECT_TRUE(url->opaque_path);
  EXPECT_EQ(url->host_and_port(), "");

  // No host and a path that starts empty: "/." keeps the href from reading back with a host.
  const auto dotted = url_parse("web+x:/.//app.velto.example");
  ASSERT_TRUE(dotted.has_value());
  EXPECT_EQ(url_host(*dotted), std::nullopt);
  EXPECT_EQ(dotted->path, "//app.velto.example");
  EXPECT_EQ(dotted->href(), "web+x:/.//app.velto.example");
  const auto again = url_parse(dotted->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(url_host(*again), std::nullopt);
}

// ".." never climbs above a file: drive letter, and only a first segment is a drive.
TEST(UrlTest, DotSegmentsStopAtAFileDrive) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///C:/../../x", "file:///C:/x"},  {"file:///c|/a/%2e%2E/b", "file:///c:/b"},
      {"file://C:/a/../..", "file:///C:/"},    {"file:///x/C:/../../y", "file:///y"},
      {"https://h/C:/../../x", "https://h/x"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = url_parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
}

TEST(UrlTest, RejectsBytesThatAreNotUtf8) {
  EXPECT_FALSE(url_parse("https://app.velto.example/\xff").has_value());
  EXPECT_FALSE(url_parse("https://app.velto.\xc3/").has_value());
  EXPECT_FALSE(url_parse("https://app.velto.example/\xed\xa0\x80").has_value());  // surrogate
  EXPECT_TRUE(url_parse("https://app.velto.example/\xc3\xa9").has_value());
}

TEST(UrlTest, HostAndPort) {
  const auto url = url_parse("https://u:p@[::1]:8443/x");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url_host(*url), "[::1]");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->host_and_port(), "[::1]:8443");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
}

TEST(UrlTest, DefaultPorts) {
  EXPECT_EQ(url_default_port("http"), 80);
  EXPECT_EQ(url_default_port("ws"), 80);
  EXPECT_EQ(url_default_port("https"), 443);
  EXPECT_EQ(url_default_port("wss"), 443);
  EXPECT_EQ(url_default_port("ftp"), 21);
  EXPECT_EQ(url_default_port("file"), std::nullopt);
  EXPECT_EQ(url_default_port("HTTPS"), std::nullopt);  // takes the parsed, lower-case scheme
  EXPECT_EQ(url_default_port("sc"), std::nullopt);
}

TEST(UrlTest, DomainToAscii) {
  EXPECT_EQ(url_domain_to_ascii("B\u00fccher.DE"), "xn--bcher-kva.de");
  EXPECT_EQ(url_domain_to_ascii("APP.velto.example"), "app.velto.example");
  // An ASCII name is only lower-cased, whatever its "xn--" labels hold.
  EXPECT_EQ(url_domain_to_ascii("XN--a.example"), "xn--a.example");
  EXPECT_EQ(url_domain_to_ascii("xn--a.\xc3\x9f"), std::nullopt);
  EXPECT_EQ(url_domain_to_ascii(""), std::nullopt);
  EXPECT_EQ(url_domain_to_ascii("\xc2\xad"), std::nullopt);  // only an ignored code point
  EXPECT_EQ(url_domain_to_ascii("a%b.example"), std::nullopt);
  EXPECT_EQ(url_domain_to_ascii("a\xff.example"), std::nullopt);
}

}  // namespace
}  // namespace platform
