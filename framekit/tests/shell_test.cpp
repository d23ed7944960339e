// The shell with real GTK and WebKit. Needs a display and a session bus: run under
// tools/test-session. Each case runs the shell once, so each needs its own process.
#include "framekit/shell.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "framekit/access.hpp"
#include "platform/env.hpp"
#include "shell_core.hpp"

namespace framekit {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Compresses one asset with Brotli, the form in which context() fills the asset table. `size` goes
// in as the capacity, the encoder's worst case, and comes back as the compressed length, so the
// resize cuts off the unused tail.
std::string pack(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The page helper every test page starts with: a call that never throws.
constexpr std::string_view kCallHelper = R"js(
const call = async (cmd, args) => {
  try { return { ok: await window.__FRAMEKIT__.core.invoke(cmd, args) }; }
  catch (e) { return { err: e }; }
};
)js";

// The extra HTML comes before the script, so its frames are in the document when the script runs.
// The helper comes first because the body script uses `call`. The result is a classic script, so a
// body that awaits has to do it inside an async function.
std::string page(std::string_view body_script, std::string_view body_html = "") {
  return "<!doctype html><html><body>" + std::string(body_html) + "<script>" +
         std::string(kCallHelper) + std::string(body_script) + "</script></body></html>";
}

// The page's last command: keeps what it reports and ends the run with code 0.
bool end_with_report(Invocation& inv, json& report) {
  // Any other command returns false with the invocation untouched, so a handler can chain this
  // into its last else-if and pass the false on.
  if (inv.command() != "report") return false;
  // The arguments are kept before the answer, and the answer goes out before the exit is asked
  // for. Exit code 0 tells a completed run from the guard's 99.
  report = inv.args();
  shell_respond(inv, json());
  EXPECT_TRUE(shell_request_exit(0));
  return true;
}

// A private data folder, a hand-built context and a guard that ends a run that hangs.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::env_var("DISPLAY")) << "needs a display: run under tools/test-session";
    // mkdtemp rewrites the X characters in place, so it needs a writable string. If it fails,
    // root_ stays empty, which TearDown reads as nothing to remove.
    std::string pattern = platform::env_temp_dir() + "/framekit-shell-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Cases may run at once in one session: each keeps its web data to itself.
    platform::env_set("XDG_DATA_HOME", (root_ / "data").c_str());
    platform::env_set("XDG_CACHE_HOME", (root_ / "cache").c_str());
  }
  void TearDown() override {
    std::error_code ignored;  // the web processes may still be writing as they end
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // Pages are compressed and keyed by absolute path, such as "/index.html". Each allowed key gets
  // one access entry, for local pages in the window labelled "main". The shell's own plugin
  // commands have to be listed like the application's. Remote callers and other windows need
  // entries that the test adds afterwards.
  AppContext context(const std::vector<std::string>& allowed_keys,
                     const std::map<std::string, std::string>& pages) {
    AppContext context;
    context.config.identifier = "io.framekit.test";
    context.identity.name = "Shell-test";
    context.identity.version = SemVer::parse("2.3.4").value();
    context.default_window_icon = IconView{32, 32, icon_};
    EmbeddedAssetTable::AssetMap assets;
    for (const auto& [path, html] : pages) {
      // The table keeps views of these strings, so they must not move. List nodes stay put as the
      // list grows; a vector that reallocates would leave views dangling, those of short strings
      // above all, as their bytes sit inside the string object.
      assets.emplace(stored_.emplace_back(path), stored_.emplace_back(pack(html)));
    }
    context.assets = EmbeddedAssetTable(std::move(assets), {}, {});
    for (const std::string& key : allowed_keys) {
      context.authority.allowed[key].push_back(
          AccessEntry{CallerContext::local(), {WindowLabelPattern("main")}, {}, std::nullopt});
    }
    context.authority.has_app_manifest = true;
    return context;
  }

  // Runs the shell; a run still going after a generous while is ended with code 99.
  ShellResult<int> run(ShellBuilder builder) {
    // The guard is armed from inside the setup hook, so the test's own hook is taken out, wrapped
    // and called last, with its result passed through. The wrapper calls it unconditionally, so a
    // builder given to run() must have one.
    auto setup = std::move(builder.setup);
    builder.setup = [this, setup = std::move(setup)]() -> ShellResult<void> {
      guard_ = g_timeout_add_seconds(
          60,
          [](gpointer self) -> gboolean {
            // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared here; otherwise
            // run() would ask GLib to remove an id that no longer exists.
            static_cast<ShellTest*>(self)->guard_ = 0;
            (void)shell_request_exit(99);
            return G_SOURCE_REMOVE;
          },
          this);
      return setup();
    };
    auto result = shell_run(std::move(builder));
    // After a run that ended in time the guard is still pending and holds `this`, so it must go
    // before the fixture does.
    if (guard_ != 0) g_source_remove(guard_);
    guard_ = 0;
    return result;
  }

  // The label matters: context() admits commands from "main" alone, so a window under another
  // label needs access entries of its own.
  static WindowOptions local_window(std::string label, std::string path = "index.html") {
    WindowOptions options;
    options.label = std::move(label);
    options.open = LocalPage{std::move(path)};
    options.title = "framekit test";
    options.inner_size = {640, 480};
    options.focused = false;
    return options;
  }

  // Drops the window handle, since a setup hook returns a result without a value; an error is
  // passed on.
  static ShellResult<void> open_window(const WindowOptions& options) {
    const auto window = shell_build_webview_window(options);
    if (!window) return std::unexpected(window.error());
    return {};
  }

  // Takes size and focus from the local options and swaps the page for a remote address. The label
  // is fixed to "main", the one the remote access entries name.
  static ShellResult<void> open_remote_window(std::string href) {
    WindowOptions options = local_window("main");
    options.open = RemoteAddress{std::move(href)};
    return open_window(options);
  }

  fs::path root_;
  std::list<std::string> stored_;  // what the asset table borrows
  // Four bytes a pixel: 32 * 32 * 4 = 4096 bytes, to match the 32 by 32 given in context().
  std::vector<std::uint8_t> icon_ = std::vector<std::uint8_t>(32 * 32 * 4, 0xff);
  // Source id of the pending guard; 0 means none, as GLib does not hand out 0.
  guint guard_ = 0;
};

// One page makes its calls in sequence and sends the replies back as a single report, while a page
// in a frame reports on its own. The handler records what the shell let through, so what the page
// was told can be compared with what reached native code.
TEST_F(ShellTest, PageCommandsAreCheckedByOriginAndAccessListThenAnswered) {
  // The sandboxed frame lacks allow-same-origin, so its origin is opaque and its call is expected
  // to fail for want of one; it reports through postMessage. Its srcdoc attribute is in double
  // quotes, so the script inside has to keep to single quotes.
  const std::string index = page(R"js(
const sandboxed = new Promise(resolve => addEventListener('message', e => {
  if (e.data && e.data.sandboxed) resolve(e.data.sandboxed);
}));
(async () => {
  const r = {};
  r.echo = await call('echo', { text: 'hi' });
  r.unhandled = await call('tirp_devtools', {});
  r.unlistedShell = await call('plugin:window|set_size', {});
  r.unlistedApp = await call('unlisted_app', {});
  r.name = await call('plugin:app|name');
  r.version = await call('plugin:app|version');
  r.identifier = await call('plugin:app|identifier');
  r.framekitVersion = await call('plugin:app|framekit_version');
  r.multipleWindows = await call('plugin:app|supports_multiple_windows');
  r.bundleType = await call('plugin:app|bundle_type');
  r.noAppCommand = await call('plugin:app|no_such');
  r.menu = await call('plugin:menu|new', {});
  r.badArgs = await call('needs_text', { text: 5 });
  r.task = await call('later', {});
  r.dropped = await call('drop', {});
  r.bytes = await call('bytes', new Uint8Array([1, 2, 250]));
  r.noCors = await fetch('framekit-ipc://localhost/echo', {
    method: 'POST', mode: 'no-cors', body: JSON.stringify({ text: 'no-cors' }),
  }).then(x => x.type, e => 'failed: ' + e);
  r.sandboxed = await sandboxed;
  r.initScript = window.__initRan === true;
  r.prototypeFrozen = Object.isFrozen(Object.prototype);
  await call('report', r);
})();
)js",
                                 R"html(<iframe src="framekit://localhost/frame.html"></iframe>
<iframe sandbox="allow-scripts" srcdoc="<script>
try {
  window.__FRAMEKIT__.core.invoke('echo', { text: 'sandboxed' }).then(
    v => parent.postMessage({ sandboxed: { ok: v } }, '*'),
    e => parent.postMessage({ sandboxed: { err: e } }, '*'));
} catch (e) { parent.postMessage({ sandboxed: { err: 'no page API: ' + e } }, '*'); }
</script>"></iframe>)html");
  const std::string frame = page(R"js(
call('frame_report', { api: typeof window.__FRAMEKIT__, init: window.__initRan === true });
)js");

  // Null means not reported yet, which finish_when_reported relies on.
  json report;
  json frame_report;
  std::vector<std::string> handled;  // every command the handler saw, in order
  std::vector<std::string> echoed;
  std::thread task;
  ShellBuilder builder;
  // tirp_devtools, plugin:app|no_such and plugin:menu|new are admitted though nothing answers to
  // them. Their errors then come from the lookup and not from the access list, which tells "not
  // found" apart from "not allowed".
  builder.context = context(
      {"echo", "tirp_devtools", "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
       "plugin:app|framekit_version", "plugin:app|supports_multiple_windows",
       "plugin:app|bundle_type", "plugin:app|no_such", "plugin:menu|new", "needs_text", "later",
       "drop", "bytes", "report", "frame_report"},
      {{"/index.html", index}, {"/frame.html", frame}});
  // The reports come from two frames in either order, so each one tries to finish and the second
  // succeeds. Exiting on the first would lose the other.
  const auto finish_when_reported = [&] {
    if (!report.is_null() && !frame_report.is_null()) {
      EXPECT_TRUE(shell_request_exit(0));
    }
  };
  builder.command_handler = [&](Invocation& inv) {
    const std::string command = inv.command();
    // Recorded before the command is looked at, so a call that should have been refused shows here
    // even if it ends in the final false.
    handled.push_back(command);
    if (command == "echo") {
      const auto text = shell_arg_string(inv, "text");
      if (text) echoed.push_back(*text);
      shell_respond(inv, text ? Reply(json(text->get())) : std::unexpected(json(text.error())));
    } else if (command == "needs_text") {
      const auto text = shell_arg_string(inv, "text");
      shell_respond(inv, text ? Reply(json(text->get())) : std::unexpected(json(text.error())));
    } else if (command == "later") {
      // The invocation moves into the thread, so the handler returns with the call still open. The
      // lambda is mutable because shell_respond needs an invocation it can change.
      task = std::thread(
          [inv = std::move(inv)]() mutable { shell_respond(inv, json("from a thread")); });
    } else if (command == "drop") {
      // Handled, but never answered: the shell must still answer the page.
    } else if (command == "bytes") {
      const auto* bytes = inv.bytes_payload();
      shell_respond(inv, bytes ? json(*bytes) : json("no bytes"));
    } else if (command == "report") {
      report = inv.args();
      shell_respond(inv, json());
      finish_when_reported();
    } else if (command == "frame_report") {
      frame_report = inv.args();
      shell_respond(inv, json());
      finish_when_reported();
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [] {
    WindowOptions options = local_window("main");
    options.initialization_script = "window.__initRan = true;";
    return open_window(options);
  };

  const auto exit_code = run(std::move(builder));
  // There is no thread if the page did not get as far as `later`. The join comes before the first
  // ASSERT, because returning with a joinable std::thread would call std::terminate.
  if (task.joinable()) task.join();
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report; so far: " << report.dump();

  const auto ok = [](json value) { return json{{"ok", std::move(value)}}; };
  const auto err = [](json value) { return json{{"err", std::move(value)}}; };
  EXPECT_EQ(report["echo"], ok("hi"));
  EXPECT_EQ(report["unhandled"], err("Command tirp_devtools not found"));
  EXPECT_EQ(report["unlistedShell"], err("Command plugin:window|set_size not allowed by ACL"));
  EXPECT_EQ(report["unlistedApp"], err("Command unlisted_app not allowed by ACL"));
  EXPECT_EQ(report["name"], ok("Shell-test"));
  EXPECT_EQ(report["version"], ok("2.3.4"));
  EXPECT_EQ(report["identifier"], ok("io.framekit.test"));
  EXPECT_EQ(report["framekitVersion"], ok("0.1.0"));
  EXPECT_EQ(report["multipleWindows"], ok(true));
  EXPECT_EQ(report["bundleType"], ok(nullptr));
  EXPECT_EQ(report["noAppCommand"], err("Command no_such not found"));
  EXPECT_EQ(report["menu"], err("plugin menu not found"));
  EXPECT_EQ(report["badArgs"], err("invalid args `text` for command `needs_text`: invalid type: "
                                   "integer `5`, expected a string"));
  EXPECT_EQ(report["task"], ok("from a thread"));
  EXPECT_EQ(report["dropped"], err("command drop was dropped without an answer"));
  EXPECT_EQ(report["bytes"], ok(json::array({1, 2, 250})));
  // A no-cors fetch gives an opaque response whatever the status, so this says nothing about
  // admission. The `echoed` check below does: the text "no-cors" is not in it.
  EXPECT_EQ(report["noCors"], "opaque");
  EXPECT_EQ(report["sandboxed"], err("a page command needs the caller's origin"));
  EXPECT_EQ(report["initScript"], true);
  EXPECT_EQ(report["prototypeFrozen"], false);
  // The page API is in every frame; the window's own script only in the top one.
  EXPECT_EQ(frame_report, (json{{"api", "object"}, {"init", false}}));

  // Refused calls never reached the handler, whatever their body said.
  EXPECT_EQ(echoed, std::vector<std::string>{"hi"});
  for (const char* refused : {"unlisted_app", "plugin:window|set_size"}) {
    EXPECT_EQ(std::count(handled.begin(), handled.end(), refused), 0) << refused;
  }
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "io.framekit.test"));
}

// An HTTPS server on loopback, served by the test's own main loop, with a certificate
// made for "localhost" and "127.0.0.1".
class LoopbackHttps {
 public:
  // Copying is ruled out because start() hands `this` to libsoup as handler data; requests would
  // go on reaching the first object and not the copy.
  LoopbackHttps() = default;
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;
  ~LoopbackHttps() = default;

  // Empty on success, else what failed.
  std::string start(const fs::path& dir) {
    const std::string key = dir / "key.pem";
    const std::string cert = dir / "cert.pem";
    const char* argv[] = {
        "openssl",  "req",           "-x509",   "-newkey",
        "rsa:2048", "-nodes",        "-keyout", key.c_str(),
        "-out",     cert.c_str(),    "-days",   "2",
        "-subj",    "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
        nullptr};
    // Two failures count: the openssl program not starting, and it starting but ending with an
    // error status.
    gint status = -1;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
      return "openssl could not make a certificate";
    }
    g_autofree gchar* pem = nullptr;
    if (!g_file_get_contents(cert.c_str(), &pem, nullptr, nullptr)) return "no certificate file";
    // Copied into the member, because `pem` is freed when start() returns.
    pem_ = pem;
    g_autoptr(GTlsCertificate) identity =
        g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr);
    if (!identity) return "the certificate does not load";
    // soup_server_new returns a reference that the caller owns, so it is adopted and not counted
    // again.
    server_ =
        internal::GRef<SoupServer>::adopt(soup_server_new("tls-certificate", identity, nullptr));
    // The null path sends every request to serve(), which does the routing by itself.
    soup_server_add_handler(server_.get(), nullptr, &LoopbackHttps::serve, this, nullptr);
    // Port 0 lets the system pick a free port, so cases running at once do not collide. The port
    // is known once the server listens, so address() is of use after start() has succeeded; before
    // that it would give port 0.
    if (!soup_server_listen_local(server_.get(), 0,
                                  static_cast<SoupServerListenOptions>(
                                      SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
                                  nullptr)) {
      return "the server cannot listen";
    }
    // The caller owns both the list and the GUri in each node, so the port is read first and then
    // both are freed.
    GSList* uris = soup_server_get_uris(server_.get());
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port_ > 0 ? "" : "no port";
  }

  // Adds or replaces a page; a path without one gets a 404. Pages may be set after start(), as
  // serve() looks them up at request time, and have to be when their text contains address().
  void set_page(const std::string& path, std::string html) { pages_[path] = std::move(html); }
  /// Sees every request before it is answered (on the main loop's thread).
  std::function<void(const std::string& path, SoupServerMessage* message)> on_request;
  const std::string& pem() const { return pem_; }
  std::string address(std::string_view host, std::string_view path = "/") const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                    gpointer data) {
    auto* self = static_cast<LoopbackHttps*>(data);
    // The hook runs before the status and body are set, so it can add response headers or pause
    // the message; the page is still filled in afterwards.
    if (self->on_request) self->on_request(path, message);
    const auto& pages = self->pages_;
    const auto page = pages.find(path);
    if (page == pages.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    // libsoup takes its own copy of the bytes, so the answer does not depend on the page staying
    // in the map.
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page->second.data(),
                                     page->second.size());
  }

  internal::GRef<SoupServer> server_;
  std::map<std::string, std::string> pages_;
  std::string pem_;
  int port_ = 0;
};

// One server answers under two host names, which makes two origins: the top page uses the numeric
// loopback host and its frame "localhost". The access entries name the first alone, so the same
// echo call is expected to succeed from the top page and to fail from the frame in the same
// window.
TEST_F(ShellTest, RemoteCallersAreKnownByTheOriginTheEngineSends) {
  LoopbackHttps https;
  ASSERT_EQ(https.start(root_), "");
  const std::string top =
      page(R"js(
const cross = new Promise(resolve => addEventListener('message', e => {
  if (e.data && e.data.cross) resolve(e.data.cross);
}));
(async () => {
  const r = {};
  r.echo = await call('echo', { text: 'remote' });
  r.name = await call('plugin:app|name');
  r.cross = await cross;
  await call('report', r);
})();
)js",
           "<iframe src=\"" + https.address("localhost", "/frame") + "\"></iframe>");
  const std::string frame = page(R"js(
call('echo', { text: 'cross-origin' }).then(r => parent.postMessage({ cross: r }, '*'));
)js");
  https.set_page("/", top);
  https.set_page("/frame", frame);

  json report;
  std::vector<std::string> echoed;
  ShellBuilder builder;
  // No local keys: the entries added below are the whole access list.
  builder.context = context({}, {{"/index.html", page("")}});
  // The empty path leaves scheme, host and port, so the pattern is for the origin with the port
  // the system picked.
  const auto own_host = RemoteOriginPattern::compile(https.address("127.0.0.1", ""));
  ASSERT_TRUE(own_host) << own_host.error().what;
  for (const char* key : {"echo", "report"}) {
    builder.context.authority.allowed[key].push_back(
        AccessEntry{CallerContext::remote(*own_host), {WindowLabelPattern("main")}, {}, {}});
  }
  builder.trusted_certificate_pem = https.pem();
  builder.trusted_certificate_hosts = {"127.0.0.1", "localhost"};
  builder.command_handler = [&](Invocation& inv) {
    if (inv.command() == "echo") {
      const auto text = shell_arg_string(inv, "text");
      echoed.push_back(text ? text->get() : "?");
      shell_respond(inv, json(echoed.back()));
    } else if (end_with_report(inv, report)) {
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [&] { return open_remote_window(https.address("127.0.0.1")); };

  const auto exit_code = run(std::move(builder));
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report: is the certificate trusted?";
  EXPECT_EQ(report["echo"], (json{{"ok", "remote"}}));
  EXPECT_EQ(report["name"], (json{{"err", "Command plugin:app|name not allowed by ACL"}}));
  // The frame runs in the trusted window but on another origin, and says so itself.
  EXPECT_EQ(report["cross"], (json{{"err", "Command echo not allowed by ACL"}}));
  // The frame's text is missing, so its call was refused before the handler and not after it.
  EXPECT_EQ(echoed, std::vector<std::string>{"remote"});
}

// A page of another origin on top of a window never gets what the shell evaluates for
// the listeners there: here it frames a listener of an admitted origin and the window is
// sent to that origin, so that while the answer is held back the window's address names
// the listener's origin and the foreign page is still the one shown.
TEST_F(ShellTest, EventsNeverReachAForeignPageThatStillShowsWhileTheAddressIsTheListeners) {
  LoopbackHttps https;
  ASSERT_EQ(https.start(root_), "");
  // The page API looks its handlers up in a Map: hooking Map.prototype.get would hand the
  // page every payload evaluated in it.
  const std::string top = page(R"js(
const captured = [];
const realGet = Map.prototype.get;
Map.prototype.get = function (key) {
  if (key === 'test:secret') return new Map([[0, e => captured.push(e.payload)]]);
  return realGet.call(this, key);
};
addEventListener('message', async e => {
  if (!e.data || e.data.listening === undefined) return;
  const listening = e.data.listening;
  await call('framed');
  // Calls made while the window is navigating may never settle: each asks anew.
  let reported = false;
  setInterval(async () => {
    const go = await call('ask');
    if (go.ok !== true || reported) return;
    reported = true;
    call('report', { listening, captured, origin: location.origin });
  }, 100);
});
)js",
      "<iframe src=\"" + https.address("127.0.0.1", "/listener") + "\"></iframe>");
  const std::string listener = page(R"js(
window.__FRAMEKIT__.event.listen('test:secret', () => {})
    .then(() => parent.postMessage({ listening: true }, '*'),
          error => parent.postMessage({ listening: String(error) }, '*'));
)js");
  https.set_page("/top", top);
  https.set_page("/listener", listener);
  https.set_page("/held", page(""));
  const std::string held = https.address("127.0.0.1", "/held");
  bool held_arrived = false;
  https.on_request = [&](const std::string& path, SoupServerMessage* message) {
    if (path != "/held") return;
    held_arrived = true;
    soup_server_message_pause(message);  // answered never: the server goes with the test
  };

  json report;
  // What the timeouts below find and set, as the test runs.
  struct Steps {
    // `go` is what `ask` answers. The timeouts get this struct as a raw pointer, so it has to live
    // until the run ends, as a local of the test does.
    bool go = false;
    std::optional<std::string> address_while_held;
  } steps;
  ShellBuilder builder;
  builder.context = context({}, {{"/index.html", page("")}});
  const auto admitted = RemoteOriginPattern::compile(https.address("127.0.0.1", ""));
  const auto foreign = RemoteOriginPattern::compile(https.address("localhost", ""));
  ASSERT_TRUE(admitted && foreign);
  // Listening is granted to the framed origin and to nobody else; the page on top gets the three
  // commands that drive the test and no event access.
  builder.context.authority.allowed["plugin:event|listen"].push_back(
      AccessEntry{CallerContext::remote(*admitted), {WindowLabelPattern("main")}, {}, {}});
  for (const char* key : {"framed", "ask", "report"}) {
    builder.context.authority.allowed[key].push_back(
        AccessEntry{CallerContext::remote(*foreign), {WindowLabelPattern("main")}, {}, {}});
  }
  builder.trusted_certificate_pem = https.pem();
  builder.trusted_certificate_hosts = {"127.0.0.1", "localhost"};
  builder.command_handler = [&](Invocation& inv) {
    if (inv.command() == "framed") {
      // Answered before the navigation starts, as the reply may not reach a page that is being
      // left.
      reply_null(inv);
      EXPECT_TRUE(webview_navigate({"main"}, held));
      // The 300 ms give the navigation time to reach the server. The address is then read first,
      // as evidence of the state in which the five events are emitted.
      g_timeout_add(300, [](gpointer data) -> gboolean {
        auto* steps = static_cast<Steps*>(data);
        if (auto url = webview_url({"main"})) steps->address_while_held = *url;
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(shell_emit_to_all("test:secret", json(i)));
        // Once the scripts have run, the held navigation is called off; the foreign page
        // stays and may report.
        g_timeout_add(500, [](gpointer data) -> gboolean {
          auto* steps = static_cast<Steps*>(data);
          EXPECT_TRUE(webview_with_platform_view({"main"}, webkit_web_view_stop_loading));
          steps->go = true;
          return G_SOURCE_REMOVE;
        }, data);
        return G_SOURCE_REMOVE;
      }, &steps);
    } else if (inv.command() == "ask") {
      shell_respond(inv, json(steps.go));
    } else if (end_with_report(inv, report)) {
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [&] { return open_remote_window(https.address("localhost", "/top")); };

  const auto exit_code = run(std::move(builder));
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report";
  // These checks show that the situation came about: a listener was registered, the request was
  // held and the address was the listener's. Without them an empty `captured` would prove nothing.
  EXPECT_EQ(report["listening"], true);
  EXPECT_TRUE(held_arrived);
  EXPECT_EQ(steps.address_while_held, held);
  EXPECT_EQ(report["origin"], https.address("localhost", ""));
  EXPECT_EQ(report["captured"], json::array()) << "payloads taken by the foreign page";
}

// Requests drive this test, not commands: /set plants a cookie and its page moves on to /before,
// whose request starts the clearing; the completion navigates to /after, whose request ends the
// run. The cookie that came with each request is the evidence.
TEST_F(ShellTest, AfterClearingBrowsingDataTheCompletionNavigatesWithoutTheOldCookie) {
  LoopbackHttps https;
  ASSERT_EQ(https.start(root_), "");
  https.set_page("/set", "<!doctype html><script>location.href = '/before';</script>");
  https.set_page("/before", "<!doctype html>before");
  https.set_page("/after", "<!doctype html>after");
  std::map<std::string, std::string> cookies;  // the Cookie header each path arrived with
  std::optional<ShellResult<void>> cleared;
  bool done_on_main = false;
  https.on_request = [&](const std::string& path, SoupServerMessage* message) {
    const char* cookie =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Cookie");
    cookies[path] = cookie ? cookie : "";
    if (path == "/set") {
      // Max-Age gives the cookie an hour, far beyond the run, so expiry cannot explain its absence
      // at /after.
      soup_message_headers_append(soup_server_message_get_response_headers(message), "Set-Cookie",
                                  "session=kept; Path=/; Secure; Max-Age=3600");
    } else if (path == "/before") {
      // The callback form is needed here: the form that waits is refused on the main thread, where
      // the server's hook runs. The captured references are to locals that outlive the run.
      webview_clear_browsing_data({"main"}, [&](ShellResult<void> result) {
        done_on_main = on_main_thread();
        cleared = std::move(result);
        EXPECT_TRUE(webview_navigate({"main"}, https.address("localhost", "/after")));
      });
    } else if (path == "/after") {
      EXPECT_TRUE(shell_request_exit(0));
    }
  };

  ShellBuilder builder;
  builder.context = context({}, {{"/index.html", page("")}});
  builder.trusted_certificate_pem = https.pem();
  builder.trusted_certificate_hosts = {"localhost"};
  builder.setup = [&] { return open_remote_window(https.address("localhost", "/set")); };

  const auto exit_code = run(std::move(builder));
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page never reached /after";
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(*cleared) << cleared->error().text;
  EXPECT_TRUE(done_on_main);
  EXPECT_EQ(cookies["/set"], "");
  EXPECT_EQ(cookies["/before"], "session=kept");  // the cookie was there to be cleared
  // Exit code 0 shows that /after was requested, so the empty entry means no cookie and not no
  // request.
  EXPECT_EQ(cookies["/after"], "");
}

// The page notes four events in order: emit 1, the event the native listener sends while hearing
// it, the page's own emit, and emit 2 after the native listener is gone. The native listener
// should hear emit 1 alone. The page awaits `second` before going on, which keeps the order fixed.
TEST_F(ShellTest, NativeListenersHearShellEventsAfterTheWebViews) {
  const std::string index = page(R"js(
const order = [];
let wanted = 4;
let finished;
const all = new Promise(resolve => { finished = resolve; });
const note = text => { order.push(text); if (--wanted === 0) finished(); };
(async () => {
  const second = new Promise(resolve => window.__FRAMEKIT__.event.listen('test:second', () => {
    note('second'); resolve();
  }));
  await window.__FRAMEKIT__.event.listen('test:native', e => note(JSON.stringify(e.payload)));
  await call('emit_native', { n: 1 });
  await second;
  await call('plugin:event|emit', { event: 'test:native', payload: 'from the page' });
  await call('unlisten_native', {});
  await call('emit_native', { n: 2 });
  await all;
  await call('report', { order });
})();
)js");

  json report;
  std::vector<json> heard;
  bool all_on_main = true;
  ListenerId id = 0;
  std::vector<std::thread> emitters;
  std::optional<ShellError> bad_name;
  ShellBuilder builder;
  builder.context = context(
      {"plugin:event|listen", "plugin:event|emit", "emit_native", "unlisten_native", "report"},
      {{"/index.html", index}});
  builder.command_handler = [&](Invocation& inv) {
    if (inv.command() == "emit_native") {
      // Emits from a worker and answers once the emit has returned, so the page's await covers it.
      // The threads are joined after the run.
      emitters.emplace_back([inv = std::move(inv)]() mutable {
        EXPECT_TRUE(shell_emit_to_all("test:native", json{{"n", inv.args()["n"]}}));
        reply_null(inv);
      });
    } else if (inv.command() == "unlisten_native") {
      EXPECT_TRUE(shell_unlisten(id));
      EXPECT_TRUE(shell_unlisten(id));  // gone already: still fine
      reply_null(inv);
    } else if (end_with_report(inv, report)) {
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [&]() -> ShellResult<void> {
    if (auto opened = open_window(local_window("main")); !opened) return opened;
    // error() may be read directly because a name with a space is refused; it is checked after the
    // run.
    bad_name = shell_listen("no spaces", [](const json&) {}).error();
    auto listening = shell_listen("test:native", [&](const json& payload) {
      // The flag can drop to false but not rise again; the `heard` check makes sure that the
      // listener ran.
      all_on_main = all_on_main && on_main_thread();
      heard.push_back(payload);
      // Emitted from inside the listener: the page must see it after the event that the
      // listener is hearing, which had gone to the page first.
      if (heard.size() == 1) {
        EXPECT_TRUE(shell_emit_to_all("test:second", json()));
      }
    });
    if (!listening) return std::unexpected(listening.error());
    id = *listening;
    return {};
  };

  const auto exit_code = run(std::move(builder));
  for (auto& emitter : emitters) emitter.join();
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report";
  EXPECT_EQ(report["order"],
            json::array({R"({"n":1})", "second", R"("from the page")", R"({"n":2})"}));
  // Neither the page's own emit nor one after the unlisten reached the native listener.
  EXPECT_EQ(heard, (std::vector<json>{json{{"n", 1}}}));
  EXPECT_TRUE(all_on_main);
  ASSERT_TRUE(bad_name);
  EXPECT_EQ(bad_name->kind, ShellErrorKind::invalid_argument);
}

// A payload written as JSON text reaches pages as written, its key order included, and
// the native listeners as the same value; text that is not JSON reaches nobody.
TEST_F(ShellTest, WrittenPayloadsKeepTheirKeyOrder) {
  const std::string index = page(R"js(
const heard = [];
(async () => {
  await window.__FRAMEKIT__.event.listen('test:written', e => heard.push(JSON.stringify(e.payload)));
  await call('emit_written', {});
  await call('report', { heard });
})();
)js");

  json report;
  std::vector<json> native;
  std::optional<ShellError> refused;
  ShellBuilder builder;
  builder.context =
      context({"plugin:event|listen", "emit_written", "report"}, {{"/index.html", index}});
  builder.command_handler = [&](Invocation& inv) {
    if (inv.command() == "emit_written") {
      // nlohmann's json sorts object keys, so a payload that had gone through it would reach the
      // page with a first and z last. The native check compares json values, where key order does
      // not count.
      EXPECT_TRUE(shell_emit_to_all("test:written", JsonText{R"({"z":1,"a":[2,"x"],"m":-3})"}));
      // Pasted into a script, this text would close a call and start another statement. It has to
      // be refused whole, and `heard` must still hold a single entry.
      refused = shell_emit_to_all("test:written", JsonText{"1); heard.push('injected'"}).error();
      reply_null(inv);
    } else if (!end_with_report(inv, report)) {
      return false;
    }
    return true;
  };
  builder.setup = [&]() -> ShellResult<void> {
    if (auto opened = open_window(local_window("main")); !opened) return opened;
    auto listening = shell_listen("test:written", [&](const json& p) { native.push_back(p); });
    if (!listening) return std::unexpected(listening.error());
    return {};
  };

  const auto exit_code = run(std::move(builder));
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report";
  EXPECT_EQ(report["heard"], json::array({R"({"z":1,"a":[2,"x"],"m":-3})"}));
  EXPECT_EQ(native, (std::vector<json>{json{{"z", 1}, {"a", {2, "x"}}, {"m", -3}}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, ShellErrorKind::invalid_argument);
}

// Makes requests from the main thread and from a worker, keeps each result under a short text, and
// checks them after the run by position and by that text. The order of the push_back calls is thus
// part of the test: on the main thread the first three should succeed and the rest fail.
TEST_F(ShellTest, RequestsOnMissingWindowsAreErrorsOnEveryThread) {
  struct Outcome {
    std::string what;
    std::string error;  // empty for success
    std::optional<ShellErrorKind> kind;
  };
  // Works for a result of any value type. For requests on missing windows the last word of `what`
  // is the window's label, which the checks cut out again.
  const auto outcome = [](std::string what, const auto& result) {
    if (result) return Outcome{std::move(what), "", std::nullopt};
    return Outcome{std::move(what), result.error().text, result.error().kind};
  };
  std::vector<Outcome> on_main;
  std::vector<Outcome> on_worker;
  // Starts with a marker, so an empty list afterwards proves that setup stored one.
  std::vector<std::string> labels_before_build{"not run"};
  std::vector<std::string> labels_after_build;
  std::string main_url;
  std::thread worker;

  ShellBuilder builder;
  builder.context = context({}, {{"/index.html", page("")}});
  builder.setup = [&]() -> ShellResult<void> {
    labels_before_build = shell_window_labels();
    if (auto built = shell_build_webview_window(local_window("main")); !built) {
      return std::unexpected(built.error());
    }
    // Building a label that exists succeeds but leaves the window as it is. This page must not
    // appear, which the worker's url check confirms.
    WindowOptions again = local_window("main", "elsewhere.html");
    on_main.push_back(outcome("build main again", shell_build_webview_window(again)));
    on_main.push_back(outcome("build second", shell_build_webview_window(local_window("second"))));
    labels_after_build = shell_window_labels();
    on_main.push_back(outcome("close second", window_close({"second"})));

    const WindowHandle gone{"second"};
    const WindowHandle unknown{"nope"};
    // A closed window and a label never built must give the same error.
    for (const WindowHandle& window : {gone, unknown}) {
      const std::string l = window.label;
      on_main.push_back(outcome("show " + l, window_show(window)));
      on_main.push_back(outcome("focus " + l, window_set_focus(window)));
      on_main.push_back(outcome("close " + l, window_close(window)));
      on_main.push_back(outcome("center " + l, window_center(window)));
      on_main.push_back(outcome("maximize " + l, window_maximize(window)));
      on_main.push_back(outcome("unmaximize " + l, window_unmaximize(window)));
      on_main.push_back(outcome("fullscreen " + l, window_set_fullscreen(window, true)));
      on_main.push_back(outcome("decorations " + l, window_set_decorations(window, false)));
      on_main.push_back(outcome("size " + l, window_set_size(window, {320, 240})));
      on_main.push_back(outcome("on_event " + l, window_on_event(window, [](auto&) {})));
      on_main.push_back(outcome("url " + l, webview_url({l})));
      on_main.push_back(outcome("navigate " + l, webview_navigate({l}, "framekit://localhost/")));
      on_main.push_back(outcome("clear " + l, webview_clear_browsing_data({l})));
      on_main.push_back(
          outcome("platform view " + l, webview_with_platform_view({l}, [](WebKitWebView*) {})));
    }
    on_main.push_back(outcome("emit bad name", shell_emit_to_all("no spaces", json())));
    on_main.push_back(outcome("emit empty name", shell_emit_to_all("", json())));
    // Refused because of the thread and not the label, so it fails even for a window that exists.
    // "clear second" and "clear nope" get this same error and not the one for a missing window.
    on_main.push_back(outcome("clear main", webview_clear_browsing_data({"main"})));

    // The worker waits for the loop, so it may only start its requests from here.
    worker = std::thread([&] {
      on_worker.push_back(outcome("close second", window_close({"second"})));
      const auto url = webview_url({"main"});
      on_worker.push_back(outcome("url main", url));
      // Written by the worker and read after the join, like on_worker, so no lock is needed.
      main_url = url.value_or("");
      on_worker.push_back(outcome("clear main", webview_clear_browsing_data({"main"})));
      on_worker.push_back(outcome("size main", window_set_size({"main"}, {320, 240})));
      on_worker.push_back(outcome("center main", window_center({"main"})));
      on_worker.push_back(outcome("emit", shell_emit_to_all("test:nobody-listens", json(1))));
      on_worker.push_back(outcome("emit bad name", shell_emit_to_all("a\"b", json())));
      // 7 is neither the 0 of an ordinary end nor the guard's 99, so it shows that this request
      // ended the run.
      on_worker.push_back(outcome("exit", shell_request_exit(7)));
    });
    return {};
  };

  const auto exit_code = run(std::move(builder));
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  EXPECT_EQ(*exit_code, 7);

  EXPECT_TRUE(labels_before_build.empty());
  EXPECT_EQ(labels_after_build, (std::vector<std::string>{"main", "second"}));
  ASSERT_GE(on_main.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(on_main[i].error, "") << on_main[i].what;
  for (std::size_t i = 3; i < on_main.size(); ++i) {
    const Outcome& o = on_main[i];
    if (o.what.starts_with("clear")) {
      // Waiting for the clearing would block the loop that finishes it.
      EXPECT_EQ(o.error, "clearing browsing data cannot be waited for on the main thread")
          << o.what;
      EXPECT_EQ(o.kind, ShellErrorKind::invalid_argument) << o.what;
    } else if (o.what.starts_with("emit")) {
      EXPECT_TRUE(o.error.starts_with("invalid event name")) << o.what << ": " << o.error;
      EXPECT_EQ(o.kind, ShellErrorKind::invalid_argument) << o.what;
    } else {
      // In "platform view nope" the last space is before "nope", so the label is "nope".
      const std::string label = o.what.substr(o.what.rfind(' ') + 1);
      EXPECT_EQ(o.error, "window not found: " + label) << o.what;
      EXPECT_EQ(o.kind, ShellErrorKind::no_such_window) << o.what;
    }
  }

  ASSERT_EQ(on_worker.size(), 8u);
  EXPECT_EQ(on_worker[0].error, "window not found: second");
  EXPECT_EQ(on_worker[0].kind, ShellErrorKind::no_such_window);
  // Building "main" again changed nothing: it still shows its first page.
  EXPECT_EQ(main_url, "framekit://localhost/index.html");
  // Entries 1 to 5 are url, clear, size, center and emit; an emit with no listener still succeeds.
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(on_worker[i].error, "") << on_worker[i].what;
  EXPECT_TRUE(on_worker[6].error.starts_with("invalid event name")) << on_worker[6].error;
  EXPECT_EQ(on_worker[7].error, "");

  // Once the loop has ended, nothing reaches a window, from any thread.
  EXPECT_EQ(window_show({"main"}).error().text, "event loop is gone");
  EXPECT_EQ(window_show({"main"}).error().kind, ShellErrorKind::loop_gone);
  std::optional<ShellResult<void>> late_clear;
  // With the loop gone the callback runs before the call returns, which the ASSERT below depends
  // on.
  webview_clear_browsing_data({"main"}, [&](ShellResult<void> r) { late_clear = std::move(r); });
  ASSERT_TRUE(late_clear);
  EXPECT_EQ(late_clear->error().kind, ShellErrorKind::loop_gone);
  EXPECT_EQ(shell_listen("test:late", [](const json&) {}).error().kind, ShellErrorKind::loop_gone);
  EXPECT_TRUE(shell_window_labels().empty());
  // A worker has no loop left to wait for; it must get the error and not block, or the join would
  // hang.
  std::thread late([] {
    EXPECT_EQ(window_show({"main"}).error().text, "event loop is gone");
    EXPECT_EQ(shell_request_exit(0).error().text, "event loop is gone");
  });
  late.join();
}

// The window opens maximised, and a worker then asks for unmaximise, size and centre in a row. The
// 320 x 240 asked for is raised to the minimum of 480 x 360, so the expected middle is worked out
// for that size.
TEST_F(ShellTest, ATaskResizingAndCentringAMaximisedWindowLandsInTheMiddle) {
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    GdkRectangle area{};
    // Starts as true, so a reading that failed does not count as centred and the polling goes on.
    bool maximized = true;
  };
  const auto read_geometry = [] {
    Geometry g;
    (void)webview_with_platform_view({"main"}, [&g](WebKitWebView* view) {
      // `g` is filled through a reference, so this relies on the callback having run by the time
      // the call returns.
      GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
      gtk_window_get_position(window, &g.x, &g.y);
      gtk_window_get_size(window, &g.width, &g.height);
      g.maximized = gtk_window_is_maximized(window);
      GdkMonitor* monitor = gdk_display_get_monitor_at_window(
          gtk_widget_get_display(GTK_WIDGET(window)), gtk_widget_get_window(GTK_WIDGET(window)));
      if (monitor) gdk_monitor_get_workarea(monitor, &g.area);
    });
    return g;
  };
  const auto centred = [](const Geometry& g) {
    // In a work area of 1920 x 1080 at 0,0 the expected corner is (1920 - 480) / 2 = 720 across
    // and (1080 - 360) / 2 = 360 down, give or take two pixels. Adding the area's own origin
    // allows for panels.
    return !g.maximized && g.width == 480 && g.height == 360 &&
           std::abs(g.x - (g.area.x + (g.area.width - 480) / 2)) <= 2 &&
           std::abs(g.y - (g.area.y + (g.area.height - 360) / 2)) <= 2;
  };
  Geometry last;
  std::thread task;
  bool window_manager = true;
  ShellBuilder builder;
  builder.context = context({}, {{"/index.html", page("")}});
  builder.setup = [&]() -> ShellResult<void> {
    // Without a window manager GTK believes a window maximised for ever. A window
    // manager after the EWMH names itself on the root window.
    g_autofree guchar* data = nullptr;
    window_manager = gdk_property_get(gdk_get_default_root_window(),
                                      gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"),
                                      GDK_NONE, 0, 1, FALSE, nullptr, nullptr, nullptr, &data);
    // The shell still opens and ends in the normal way; the flag carries the reason out, and the
    // skip is issued after the run.
    if (!window_manager) {
      if (auto opened = open_window(local_window("main")); !opened) return opened;
      return shell_request_exit(0);
    }
    WindowOptions options = local_window("main");
    options.inner_size = {1280, 800};
    options.min_inner_size = LogicalSize{480, 360};
    options.maximized = true;
    task = std::thread([&] {
      // As the window command does it: one request after another, without waiting
      // for the window manager in between. 320 x 240 is below the window's minimum.
      EXPECT_TRUE(window_unmaximize({"main"}));
      EXPECT_TRUE(window_set_size({"main"}, {320, 240}));
      EXPECT_TRUE(window_center({"main"}));
      // The window manager applies it in its own time; wait for it, within reason.
      for (int i = 0; i < 100 && !centred(last = read_geometry()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(shell_request_exit(0));
    });
    return open_window(options);
  };

  const auto exit_code = run(std::move(builder));
  if (task.joinable()) task.join();
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  if (!window_manager) GTEST_SKIP() << "needs a window manager on the display";
  EXPECT_TRUE(centred(last)) << "at " << last.x << "," << last.y << " size " << last.width << "x"
                             << last.height << " in a work area of " << last.area.width << "x"
                             << last.area.height << (last.maximized ? ", maximised" : "");
}

// The page hears events from native threads, from its own emit and from emit_to. After it
// unlistens, `test:ping` is emitted once more, followed by `test:done` from the same thread: once
// done has arrived, the missing second ping is a real absence and not a delay.
TEST_F(ShellTest, EventsReachTheListeningPagesUntilTheyUnlisten) {
  const std::string index = page(R"js(
const once = name => new Promise(resolve => {
  window.__FRAMEKIT__.event.listen(name, e => resolve(e)).then(() => call('listening', { name }));
});
(async () => {
  const r = {};
  const pings = [];
  const firstPing = new Promise(resolve => {
    window.__FRAMEKIT__.event.listen('test:ping', e => { pings.push(e.payload); resolve(); })
      .then(unlisten => { r.unlisten = unlisten; });
  });
  const self = once('test:self');
  const to = once('test:to');
  const done = once('test:done');
  try {
    await window.__FRAMEKIT__.event.listen('bad name', () => {});
    r.badName = 'accepted';
  } catch (e) { r.badName = e; }
  await call('emit_ping', {});
  await firstPing;
  r.emitted = await call('plugin:event|emit', { event: 'test:self', payload: { n: 5 } });
  r.self = (await self).payload;
  await call('plugin:event|emit_to', { target: 'main', event: 'test:to', payload: 'x' });
  r.to = (await to).payload;
  await r.unlisten();
  await call('emit_ping_then_done', {});
  r.done = (await done).payload;
  r.pings = pings;
  await call('report', r);
})();
)js");

  json report;
  std::set<std::string> listening;
  std::vector<std::thread> emitters;
  ShellBuilder builder;
  builder.context =
      context({"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
               "plugin:event|emit_to", "emit_ping", "emit_ping_then_done", "listening", "report"},
              {{"/index.html", index}});
  builder.command_handler = [&](Invocation& inv) {
    const std::string command = inv.command();
    if (command == "listening") {
      const auto name = shell_arg_string(inv, "name");
      listening.insert(name ? name->get() : "?");
      shell_respond(inv, json());
    } else if (command == "emit_ping" || command == "emit_ping_then_done") {
      // From another thread, as the application's tasks emit.
      emitters.emplace_back([inv = std::move(inv), command]() mutable {
        EXPECT_TRUE(shell_emit_to_all("test:ping", json{{"n", 1}}));
        if (command == "emit_ping_then_done") {
          EXPECT_TRUE(shell_emit_to_all("test:done", json("done")));
        }
        shell_respond(inv, json());
      });
    } else if (command == "report") {
      report = inv.args();
      shell_respond(inv, json());
      // Closing the last window ends the loop with code 0.
      EXPECT_TRUE(window_close({"main"}));
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [] { return open_window(local_window("main")); };

  const auto exit_code = run(std::move(builder));
  for (auto& emitter : emitters) emitter.join();
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report; so far: " << report.dump();
  EXPECT_EQ(report["badName"], "invalid event name");
  EXPECT_EQ(report["emitted"], (json{{"ok", nullptr}}));
  EXPECT_EQ(report["self"], (json{{"n", 5}}));
  EXPECT_EQ(report["to"], "x");
  EXPECT_EQ(report["done"], "done");
  // The second ping came after the page stopped listening.
  EXPECT_EQ(report["pings"], json::array({json{{"n", 1}}}));
  EXPECT_EQ(listening, (std::set<std::string>{"test:self", "test:to", "test:done"}));
}

// A POST with a body the page writes itself, as a page that skips the page API would.
constexpr std::string_view kRawCallHelper = R"js(
const rawCall = async (cmd, body, bytes) => {
  const url = 'framekit-ipc://localhost/' + encodeURIComponent(cmd) + (bytes ? '?payload=bytes' : '');
  const response = await fetch(url, { method: 'POST', body, headers: { 'Content-Type': 'text/plain' } });
  const value = JSON.parse(await response.text());
  return response.ok ? { ok: value } : { err: value };
};
const nested = depth => '['.repeat(depth) + ']'.repeat(depth);
)js";

// The outermost object counts as a level: '{"v":' with 511 brackets is 512 deep and passes, with
// 512 it is 513 deep and is refused. Objects count like arrays, so 513 nested objects fail too.
// The two event commands show that the shell's own commands are under the same limit.
TEST_F(ShellTest, DeeplyNestedArgumentsAreRefusedForEveryCommand) {
  // The bracketsInText value is 5000 brackets, then a backslash, a quote and a brace, which JSON
  // escapes. Brackets inside a string must not count, and the escaped quote must not be taken for
  // its end.
  const std::string index = page(std::string(kRawCallHelper) + R"js(
(async () => {
  const r = {};
  await window.__FRAMEKIT__.event.listen('test:deep', () => {});
  r.emitUnheard = await rawCall('plugin:event|emit',
      '{"event":"test:nobody","payload":' + nested(1000000) + '}');
  r.emitToListener = await rawCall('plugin:event|emit_to',
      '{"target":"main","event":"test:deep","payload":' + nested(50000) + '}');
  r.appObjects = await rawCall('depth', '{"a":'.repeat(513) + '1' + '}'.repeat(513));
  r.appAtLimit = await rawCall('depth', '{"v":' + nested(511) + '}');
  r.appOverLimit = await rawCall('depth', '{"v":' + nested(512) + '}');
  r.bracketsInText = await rawCall('depth', JSON.stringify({ v: '['.repeat(5000) + '\\"{' }));
  r.after = await call('depth', { v: 'still here' });
  await call('report', r);
})();
)js");

  json report;
  ShellBuilder builder;
  builder.context = context(
      {"plugin:event|listen", "plugin:event|emit", "plugin:event|emit_to", "depth", "report"},
      {{"/index.html", index}});
  builder.command_handler = [&](Invocation& inv) {
    if (inv.command() == "depth") {
      // Only the kind of what arrived: the nested value itself stays in the invocation.
      const json& v = inv.args().contains("v") ? inv.args()["v"] : inv.args();
      // A text is cut to ten characters, so bracketsInText comes back as ten brackets; other
      // values answer with their type name, such as "array" for the nested lists.
      shell_respond(inv, json(v.is_string() ? v.get<std::string>().substr(0, 10)
                                            : std::string(v.type_name())));
    } else if (end_with_report(inv, report)) {
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [] { return open_window(local_window("main")); };

  const auto exit_code = run(std::move(builder));
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report";
  const auto too_deep = [](const char* command) {
    return json{{"err", "the arguments of command " + std::string(command) +
                            " are nested more than 512 deep"}};
  };
  EXPECT_EQ(report["emitUnheard"], too_deep("plugin:event|emit"));
  EXPECT_EQ(report["emitToListener"], too_deep("plugin:event|emit_to"));
  EXPECT_EQ(report["appObjects"], too_deep("depth"));
  EXPECT_EQ(report["appAtLimit"], (json{{"ok", "array"}}));
  EXPECT_EQ(report["appOverLimit"], too_deep("depth"));
  EXPECT_EQ(report["bracketsInText"], (json{{"ok", "[[[[[[[[[["}}));
  EXPECT_EQ(report["after"], (json{{"ok", "still here"}}));
}

// The cap is on the whole body. {"v":""} adds 8 bytes round the text, so a text of 32 MiB makes a
// body 8 bytes over the cap, and one 16 bytes shorter makes a body 8 bytes under it. A byte
// payload has no wrapping: exactly 32 MiB passes and one byte more fails.
TEST_F(ShellTest, ArgumentsOverTheSizeCapAreRefusedUnread) {
  const std::string index = page(std::string(kRawCallHelper) + R"js(
(async () => {
  const r = {};
  const MiB = 1024 * 1024;
  r.bytesAtCap = await rawCall('size', new Uint8Array(32 * MiB), true);
  r.bytesOverCap = await rawCall('size', new Uint8Array(32 * MiB + 1), true);
  r.jsonOverCap = await rawCall('size', JSON.stringify({ v: 'x'.repeat(32 * MiB) }));
  r.jsonUnderCap = await rawCall('size', JSON.stringify({ v: 'x'.repeat(32 * MiB - 16) }));
  r.after = await call('size', { v: 'abc' });
  await call('report', r);
})();
)js");

  json report;
  ShellBuilder builder;
  builder.context = context({"size", "report"}, {{"/index.html", index}});
  builder.command_handler = [&](Invocation& inv) {
    if (inv.command() == "size") {
      const auto* bytes = inv.bytes_payload();
      // The answer is the size of the text or byte payload, without the 8 bytes of wrapping.
      shell_respond(inv, json(bytes ? bytes->size() : inv.args()["v"].get<std::string>().size()));
    } else if (end_with_report(inv, report)) {
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [] { return open_window(local_window("main")); };

  const auto exit_code = run(std::move(builder));
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report";
  const json too_large{{"err", "the arguments of command size are larger than 32 MiB"}};
  EXPECT_EQ(report["bytesAtCap"], (json{{"ok", 32 << 20}}));
  EXPECT_EQ(report["bytesOverCap"], too_large);
  EXPECT_EQ(report["jsonOverCap"], too_large);
  EXPECT_EQ(report["jsonUnderCap"], (json{{"ok", (32 << 20) - 16}}));
  EXPECT_EQ(report["after"], (json{{"ok", 3}}));
}

// The channel reads JSON bodies into a buffer it keeps between requests: each body must be
// read whole and alone, whatever size came before it, plain or not, refused or not.
TEST_F(ShellTest, BodiesOfEverySizeInTurnAreReadWhole) {
  // Sizes go from large to small and back, so leftovers of an earlier body would show as a wrong
  // size or last letter. The seeds 1 to 5 give those bodies different first letters. The seventh
  // body lacks its closing bracket and is refused as not JSON after more than 4 MiB; the next must
  // still be read right.
  const std::string index = page(std::string(kRawCallHelper) + R"js(
(async () => {
  const MiB = 1024 * 1024;
  const text = (size, seed) => {
    let s = '';
    for (let i = 0; s.length < size; i++) s += String.fromCharCode(97 + (seed + i) % 26);
    return s.slice(0, size);
  };
  const r = [];
  for (const [size, seed] of [[3 * MiB, 1], [10, 2], [5 * MiB, 3], [2 * MiB + 3, 4], [1, 5]]) {
    r.push(await rawCall('echo', JSON.stringify({ v: text(size, seed) })));
  }
  r.push(await rawCall('echo', '{"v":"' + 'x'.repeat(MiB) + '","n":[1]}'));
  r.push(await rawCall('echo', '[' + '"y",'.repeat(MiB) + '1'));
  r.push(await rawCall('echo', '{"v":"e\\u0301"}'));
  r.push(await rawCall('echo', new Uint8Array([1, 2, 3]), true));
  r.push(await rawCall('echo', JSON.stringify({ v: 'after' })));
  await call('report', { r: r });
})();
)js");

  json report;
  ShellBuilder builder;
  builder.context = context({"echo", "report"}, {{"/index.html", index}});
  builder.command_handler = [&](Invocation& inv) {
    if (inv.command() == "echo") {
      if (const auto* bytes = inv.bytes_payload()) {
        shell_respond(inv, json{{"bytes", bytes->size()}});
      } else {
        // front() and back() need a text that is not empty, which holds for each body the page
        // sends with a "v".
        const std::string& v = inv.args()["v"].get_ref<const std::string&>();
        // The first and last byte as numbers: a last byte may be part of a character.
        shell_respond(
            inv,
            json{{"size", v.size()},
                 {"ends",
                  {static_cast<unsigned char>(v.front()), static_cast<unsigned char>(v.back())}}});
      }
    } else if (end_with_report(inv, report)) {
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [] { return open_window(local_window("main")); };

  const auto exit_code = run(std::move(builder));
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report";
  const auto echoed = [](std::size_t size, char first, char last) {
    return json{
        {"ok",
         {{"size", size},
          {"ends", {static_cast<unsigned char>(first), static_cast<unsigned char>(last)}}}}};
  };
  // The letters the page wrote: from `seed` on, round the alphabet.
  const auto letters = [&](std::size_t size, std::size_t seed) {
    // letters(10, 2) starts with 'a' + 2 = 'c' and ends with 'a' + (2 + 10 - 1) % 26 = 'l'.
    return echoed(size, static_cast<char>('a' + seed % 26),
                  static_cast<char>('a' + (seed + size - 1) % 26));
  };
  constexpr std::size_t kMiB = 1 << 20;
  // In the order the page sent them. The escaped U+0301 takes two bytes in UTF-8, 0xCC 0x81, so
  // with the 'e' that text is 3 bytes long and ends in 0x81.
  const json expected = {
      letters(3 * kMiB, 1),
      letters(10, 2),
      letters(5 * kMiB, 3),
      letters(2 * kMiB + 3, 4),
      letters(1, 5),
      echoed(kMiB, 'x', 'x'),
      json{{"err", "the arguments of command echo are not JSON"}},
      echoed(3, 'e', '\x81'),
      json{{"ok", {{"bytes", 3}}}},
      echoed(5, 'a', 'r'),
  };
  ASSERT_EQ(report["r"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(report["r"][i], expected[i]) << i;
}

// Weak pointers on the command channel's request objects; each clears itself when its
// request is finalized.
std::list<gpointer> g_watched_requests;  // main thread only

// GLib keeps the address of the slot and writes null to it on finalization, so a slot must not
// move as more are added, which a list guarantees. A weak pointer does not keep the request alive,
// so watching does not change the count.
void watch_request(WebKitURISchemeRequest* request) {
  gpointer& slot = g_watched_requests.emplace_back(request);
  g_object_add_weak_pointer(G_OBJECT(request), &slot);
}

std::size_t live_requests() {
  return std::ranges::count_if(g_watched_requests, [](gpointer p) { return p != nullptr; });
}

// The page sends 400 calls in 20 batches of 20, each answered from a thread of its own, and then
// reports. A request object still alive at the end means that something on the way of an answer
// kept a reference.
TEST_F(ShellTest, RequestsAnsweredFromWorkersAreAllFreed) {
  constexpr int kCalls = 400;
  const std::string index = page(R"js(
(async () => {
  const results = [];
  for (let batch = 0; batch < )js" +
                                 std::to_string(kCalls / 20) + R"js(; ++batch) {
    const calls = [];
    for (let i = 0; i < 20; ++i) calls.push(call('slow_task', { n: batch * 20 + i }));
    results.push(...await Promise.all(calls));
  }
  await call('report', { answered: results.filter(r => 'ok' in r).length });
})();
)js");

  json report;
  std::size_t watched = 0;
  std::size_t live_after = 0;
  std::mutex workers_mutex;
  std::vector<std::thread> workers;
  ShellBuilder builder;
  builder.context = context({"slow_task", "report"}, {{"/index.html", index}});
  builder.command_handler = [&](Invocation& inv) {
    if (inv.command() == "slow_task") {
      std::lock_guard lock(workers_mutex);
      workers.emplace_back([inv = std::move(inv)]() mutable {
        // A busy delay: the worker uses up its share of the CPU while the main thread
        // sleeps, so the main thread's wake-up by the answer preempts the worker.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < until) {
        }
        shell_respond(inv, inv.args()["n"]);
      });
    } else if (inv.command() == "report") {
      report = inv.args();
      shell_respond(inv, json());
      // The page has every answer; WebKit lets its requests go in its own time.
      using Counts = std::pair<std::size_t*, std::size_t*>;
      // Polls every 50 ms until no request is left, or 200 times, about ten seconds. The counts
      // are stored either way, so a leftover request gives a failed check and not a hang. The
      // destroy callback frees the pair once the source is removed.
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 50,
          [](gpointer data) -> gboolean {
            static int polls = 0;
            auto& [watched_out, live_out] = *static_cast<Counts*>(data);
            if (live_requests() != 0 && ++polls < 200) return G_SOURCE_CONTINUE;
            *watched_out = g_watched_requests.size();
            *live_out = live_requests();
            (void)shell_request_exit(0);
            return G_SOURCE_REMOVE;
          },
          new Counts(&watched, &live_after),
          [](gpointer data) { delete static_cast<Counts*>(data); });
    } else {
      return false;
    }
    return true;
  };
  // On one CPU the main thread, woken by a worker's answer, takes that CPU from the
  // worker at once and is done with the answer before the worker has returned.
  cpu_set_t one_cpu;
  // Affinity 0 means the calling thread; the workers inherit the setting because they are created
  // later. Nothing restores it when the case ends.
  CPU_ZERO(&one_cpu);
  CPU_SET(sched_getcpu(), &one_cpu);
  ASSERT_EQ(sched_setaffinity(0, sizeof one_cpu, &one_cpu), 0);
  builder.setup = [] {
    // Set before the window opens, so the page's first call is already watched.
    internal::set_command_request_probe(watch_request);
    return open_window(local_window("main"));
  };

  const auto exit_code = run(std::move(builder));
  for (auto& worker : workers) worker.join();
  internal::set_command_request_probe(nullptr);
  // A request still alive would write null into its slot when it is finalized, perhaps after the
  // list is gone, so the remaining weak pointers are taken back.
  for (gpointer& slot : g_watched_requests) {
    if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), &slot);
  }
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "the page did not report";
  EXPECT_EQ(report["answered"], kCalls);
  // At least, and not exactly, because the report call travels over the same channel.
  EXPECT_GE(watched, std::size_t{kCalls});
  EXPECT_EQ(live_after, 0u) << "of " << watched << " requests";
}

// ---- many calls at once from several windows ----

// POSTs of the command channel seen by the probe, by command (main thread only).
std::map<std::string, int> g_posted;

// Requests with another method are skipped. The command is the path, unescaped and without its
// leading slash: "/echo_sync" counts as "echo_sync". A URI that does not parse counts under "?".
void count_post(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") return;
  g_autoptr(GUri) uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  g_autofree char* path = uri ? g_uri_unescape_string(g_uri_get_path(uri), nullptr) : nullptr;
  ++g_posted[path ? std::string(path).substr(1) : "?"];
}

// Every window sends its calls at once, sync and task commands interleaved. Each reply
// names the window, the command and the call, so a reply given to another call, another
// window's, a lost one or a second one shows on the page or in the native count.
TEST_F(ShellTest, ThousandsOfCallsInFlightFromEveryWindowAreEachAnsweredOnceAndRightly) {
  // Four windows with 2000 calls each make 8000. Odd numbers go to echo_sync and even ones to
  // echo_task, 1000 of each per window.
  constexpr int kCallsPerWindow = 2000;
  const std::vector<std::string> labels = {"main", "second", "third", "fourth"};
  const std::string index =
      page(R"js(
(async () => {
  const label = location.pathname.slice(1).replace('.html', '');
  const expected = (i) => i % 2 ? { ok: 'sync:' + label + ':' + i } : { ok: { task: i, w: label } };
  const calls = [];
  for (let i = 0; i < )js" +
           std::to_string(kCallsPerWindow) +
           R"js(; ++i) calls.push(call(i % 2 ? 'echo_sync' : 'echo_task', { n: i }));
  const replies = await Promise.all(calls);
  const wrong = [];
  replies.forEach((r, i) => {
    if (JSON.stringify(r) !== JSON.stringify(expected(i))) wrong.push([i, r]);
  });
  await call('report', { label: label, answered: replies.length, wrong: wrong.slice(0, 5),
                         wrongCount: wrong.length });
})();
)js");

  std::map<std::string, json> reports;
  // (label, command, n) -> answers given; touched on the main thread only.
  std::map<std::tuple<std::string, std::string, int>, int> answered;

  // A few workers answer the task commands, as the shell's pools would.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<Invocation> queue;
  bool closing = false;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    // A worker returns when it finds the queue empty after the wait, which can happen only once
    // `closing` is set. Calls still queued are taken first, so shutting down drops none.
    workers.emplace_back([&] {
      for (;;) {
        std::unique_lock lock(queue_mutex);
        queue_cv.wait(lock, [&] { return closing || !queue.empty(); });
        if (queue.empty()) return;
        Invocation inv = std::move(queue.front());
        queue.pop_front();
        // Released before answering, so workers can answer at the same time while the main thread
        // queues more.
        lock.unlock();
        shell_respond(inv, json{{"task", inv.args()["n"]}, {"w", inv.webview_label()}});
      }
    });
  }

  ShellBuilder builder;
  std::map<std::string, std::string> pages;
  // The same page under four paths. It takes its label from the path, so file name and window
  // label have to agree.
  for (const auto& label : labels) pages["/" + label + ".html"] = index;
  builder.context = context({}, pages);
  for (const char* key : {"echo_sync", "echo_task", "report"}) {
    // context() grants commands to "main" alone, so these entries use a pattern that takes in the
    // four labels.
    builder.context.authority.allowed[key].push_back(
        AccessEntry{CallerContext::local(), {WindowLabelPattern("*")}, {}, std::nullopt});
  }
  builder.command_handler = [&](Invocation& inv) {
    const std::string& label = inv.webview_label();
    if (inv.command() == "echo_sync" || inv.command() == "echo_task") {
      // Counted before the invocation is answered or moved into the queue, after which its
      // arguments can no longer be read here.
      ++answered[{label, inv.command(), inv.args().value("n", -1)}];
      if (inv.command() == "echo_sync") {
        shell_respond(inv, "sync:" + label + ":" + std::to_string(inv.args().value("n", -1)));
      } else {
        std::lock_guard lock(queue_mutex);
        queue.push_back(std::move(inv));
        queue_cv.notify_one();
      }
      return true;
    }
    if (inv.command() != "report") return false;
    // Keyed by label, so the run ends when four different windows have reported, and a repeated
    // report does not count twice.
    reports[label] = inv.args();
    shell_respond(inv, json());
    if (reports.size() == labels.size()) {
      EXPECT_TRUE(shell_request_exit(0));
    }
    return true;
  };
  builder.setup = [&labels]() -> ShellResult<void> {
    internal::set_command_request_probe(count_post);
    for (const auto& label : labels) {
      if (auto opened = open_window(local_window(label, label + ".html")); !opened) return opened;
    }
    return {};
  };

  const auto exit_code = run(std::move(builder));
  internal::set_command_request_probe(nullptr);
  {
    // Set under the lock, so a worker cannot check the condition, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(queue_mutex);
    closing = true;
  }
  queue_cv.notify_all();
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(exit_code) << exit_code.error().text;
  ASSERT_EQ(*exit_code, 0) << "not every window reported; reports: " << reports.size();

  for (const auto& label : labels) {
    SCOPED_TRACE(label);
    const json& report = reports[label];
    EXPECT_EQ(report["label"], label);
    EXPECT_EQ(report["answered"], kCallsPerWindow);
    EXPECT_EQ(report["wrongCount"], 0) << report["wrong"].dump();
  }
  // The native side saw each call once: none sent twice, none lost on the way in.
  const int total = kCallsPerWindow * static_cast<int>(labels.size());
  EXPECT_EQ(g_posted["echo_sync"] + g_posted["echo_task"], total);
  EXPECT_EQ(g_posted["report"], static_cast<int>(labels.size()));
  // 8000 distinct keys, each with a count of 1, rule out a lost call hidden by one that was
  // handled twice.
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(total));
  EXPECT_TRUE(std::ranges::all_of(answered, [](const auto& entry) { return entry.second == 1; }));
}

TEST_F(ShellTest, AFailedSetupEndsTheProcess) {
  // The threadsafe style starts the test binary afresh for the child instead of carrying on from a
  // bare fork, so GTK and its threads begin from nothing there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // shell_run is expected to end the process itself, not to return an error. The message is a
  // fixed prefix followed by the text of the ShellError.
  EXPECT_DEATH(
      {
        ShellBuilder builder;
        builder.context = context({}, {{"/index.html", page("")}});
        builder.setup = []() -> ShellResult<void> {
          return std::unexpected(ShellError{"no main window"});
        };
        (void)shell_run(std::move(builder));
      },
      "Failed to setup app: no main window");
}

// A plain TEST, since the fixture's SetUp demands a display.
TEST(ShellWithoutDisplayTest, EndsWithAPlainMessageInsteadOfRunning) {
  // Unsetting the variables does nothing to a display that GTK has already opened.
  if (gdk_display_get_default()) GTEST_SKIP() << "GTK already has a display in this process";
  // The variables are unset in the child process alone. The pattern is anchored at both ends, so a
  // "setup ran" line would break the match: the hook must not have run.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ShellBuilder builder;
        builder.context.config.identifier = "io.framekit.test";
        builder.setup = []() -> ShellResult<void> {
          std::fputs("setup ran\n", stderr);
          return {};
        };
        (void)shell_run(std::move(builder));
      },
      ::testing::ExitedWithCode(1), "^cannot open display: \n$");
}

}  // namespace
}  // namespace framekit
