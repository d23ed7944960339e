// The router and the shell's argument readers on any JSON arguments: every call is
// answered exactly once (by the command itself, never by the drop of an unanswered call),
// nothing crashes, and each reader either gives a value of its kind or the invalid-args
// text for its key.
//
// The commands run with no shell (the window commands answer errors), sign-in sharing off
// (the forget commands answer at once, without the store or the sign-in folder), no
// speech program on PATH, and HOME, XDG folders and TMPDIR in a temporary folder. A
// copy of the program is never started: an address that velto_open_app_window would
// admit is not run.
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "app_host.hpp"
#include "framekit/invoke.hpp"
#include "router.hpp"
#include "windows.hpp"

namespace {

using nlohmann::json;
namespace arg = framekit::arg;

constexpr std::string_view kCommands[] = {
    "tts_stop",
    "tts_speak",
    "tts_available",
    "velto_gate_open",
    "velto_gate_show",
    "velto_app_ready",
    "velto_window_ctl",
    "velto_open_window",
    "velto_open_app_window",
    "velto_signin_state",
    "velto_signin_mint",
    "velto_signin_share",
    "velto_signin_forget",
    "velto_signin_forget_here",
    "velto_update_begin",
    "velto_update_chunk",
    "velto_update_install",
    "not_a_command",
};
constexpr std::string_view kOrigins[] = {"https://app.velto.example", "https://localhost", "null",
                                         ""};
// Every key a command reads, and one none does.
constexpr std::string_view kKeys[] = {"text",   "lang",     "rate",  "op",    "width",
                                      "height", "url",      "label", "title", "ticket",
                                      "access", "filename", "total", "data",  "absent"};

std::filesystem::path g_root;

[[noreturn]] void fail(const std::string& what, std::string_view command, const json& args) {
  std::fprintf(stderr, "%s\n  command: %.*s\n  args: %s\n", what.c_str(),
               static_cast<int>(command.size()), command.data(),
               args.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::abort();
}

// Reads `key` as `Kind` and checks the outcome against the JSON value it was read from.
template <class Kind, class Check>
void read_checked(const framekit::Invocation& inv, std::string_view key, Check check) {
  const auto value = framekit::shell_arg<Kind>(inv, key);
  const json* found = nullptr;
  if (inv.args().is_object()) {
    const auto it = inv.args().find(key);
    if (it != inv.args().end()) found = &*it;
  }
  if (!value) {
    const std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + inv.command() + "`: ";
    if (!value.error().starts_with(prefix))
      fail("not the invalid-args text: " + value.error(), inv.command(), inv.args());
    return;
  }
  if (inv.has_bytes_payload()) fail("a value read from a bytes payload", inv.command(), {});
  const bool empty = found == nullptr || found->is_null();
  if constexpr (!Kind::required) {
    bool gave = false;
    if constexpr (std::is_pointer_v<typename Kind::Value>) {
      gave = *value != nullptr;
    } else {
      gave = value->has_value();
    }
    if (empty && gave) fail("an absent or null key gave a value", inv.command(), inv.args());
  }
  if (Kind::required && found == nullptr)
    fail("a missing key gave a value", inv.command(), inv.args());
  if (found != nullptr && !empty) check(*found, *value);
}

void read_every_kind(const framekit::Invocation& inv, std::string_view key) {
  const auto bad = [&](const char* what) { fail(what, inv.command(), inv.args()); };
  read_checked<arg::Text>(inv, key, [&](const json& j, const auto& v) {
    if (!j.is_string() || &v.get() != &j.get_ref<const std::string&>()) bad("Text");
  });
  read_checked<arg::OptText>(inv, key, [&](const json& j, const auto& v) {
    if (!j.is_string() || !v || *v != j.get_ref<const std::string&>()) bad("OptText");
  });
  read_checked<arg::Number>(inv, key, [&](const json& j, double v) {
    if (!j.is_number() || v != j.get<double>()) bad("Number");
  });
  read_checked<arg::U64>(inv, key, [&](const json& j, std::uint64_t v) {
    const bool whole =
        j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
    if (!whole || v != j.get<std::uint64_t>()) bad("U64");
  });
  read_checked<arg::OptU64>(inv, key, [&](const json& j, const auto& v) {
    if (!v || *v != j.get<std::uint64_t>() || j.is_number_float()) bad("OptU64");
  });
  read_checked<arg::OptNumber>(inv, key, [&](const json& j, const auto& v) {
    if (!v || *v != j.get<double>()) bad("OptNumber");
  });
  read_checked<arg::OptF32>(inv, key, [&](const json& j, const auto& v) {
    if (!j.is_number() || !v || !std::isfinite(*v)) bad("OptF32");
  });
  read_checked<arg::Object>(inv, key, [&](const json& j, const auto& v) {
    if (!j.is_object() || &v.get() != &j) bad("Object");
  });
  read_checked<arg::OptValue>(inv, key, [&](const json& j, const json* v) {
    if (v != &j) bad("OptValue");
  });
}

struct Answers {
  std::atomic<int> count{0};
  std::atomic<bool> dropped{false};
};

bool admitted_app_address(const json& args) {
  if (!args.is_object()) return false;
  const auto it = args.find("url");
  if (it == args.end() || !it->is_string()) return false;
  return velto::check_app_host(it->get_ref<const std::string&>(), velto::app_host(), nullptr) ==
         velto::HostCheck::ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string root = (std::filesystem::temp_directory_path() / "velto-fuzz-router.XXXXXX");
  if (mkdtemp(root.data()) == nullptr) std::abort();
  g_root = root;
  const auto path = [&](const char* name) {
    std::filesystem::create_directories(g_root / name);
    return (g_root / name).string();
  };
  setenv("HOME", path("home").c_str(), 1);
  setenv("XDG_DATA_HOME", path("data").c_str(), 1);
  setenv("XDG_CACHE_HOME", path("cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", path("runtime").c_str(), 1);
  setenv("TMPDIR", path("tmp").c_str(), 1);
  setenv("VELTO_SIGNIN_DIR", path("signin").c_str(), 1);
  setenv("PATH", path("bin").c_str(), 1);
  setenv("VELTO_SHARED_SIGNIN", "0", 1);
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
    unsetenv(name);
  }
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the command, the second how the page calls; the rest is the
  // arguments' JSON text.
  const std::string_view command = kCommands[data[0] % std::size(kCommands)];
  const bool bytes_payload = (data[1] & 1) != 0;
  const std::string label = (data[1] & 2) != 0 ? "main" : "secondary";
  const bool webview_window = (data[1] & 4) != 0;
  const std::string_view origin = kOrigins[(data[1] >> 3) % std::size(kOrigins)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  json args = json::parse(text.begin(), text.end(), nullptr, false);
  if (args.is_discarded()) return -1;
  if (command == "velto_open_app_window" && !bytes_payload && admitted_app_address(args)) {
    return -1;
  }

  std::optional<std::vector<std::uint8_t>> bytes;
  if (bytes_payload) bytes.emplace(text.begin(), text.end());
  auto answers = std::make_shared<Answers>();
  const std::string name(command);
  {
    framekit::Invocation inv(
        name, args, std::move(bytes), label, webview_window, std::string(origin),
        [answers, name](framekit::Reply reply) {
          if (!reply &&
              reply.error() == json("command " + name + " was dropped without an answer")) {
            answers->dropped = true;
          }
          // VELTO_FUZZ_REPLIES=1 shows what each command answered, to see how far it got.
          static const bool show = std::getenv("VELTO_FUZZ_REPLIES") != nullptr;
          if (show) {
            std::fprintf(stderr, "%s -> %s\n", name.c_str(),
                         (reply ? *reply : reply.error())
                             .dump(-1, ' ', false, json::error_handler_t::replace)
                             .c_str());
          }
          answers->count.fetch_add(1);
        });
    for (const std::string_view key : kKeys) read_every_kind(inv, key);
    if (inv.args().is_object()) {
      for (const auto& [key, value] : inv.args().items()) read_every_kind(inv, key);
    }
    if (!velto::route_command(inv)) {
      if (command != "not_a_command") fail("a known command was not routed", command, args);
      framekit::reject(inv, "not found");
    }
  }
  // Task commands answer from the worker pool, and may post to the main thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answers->count.load() == 0) {
    if (std::chrono::steady_clock::now() > deadline) fail("no answer", command, args);
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (answers->dropped) fail("dropped without an answer", command, args);
  if (answers->count.load() != 1) fail("answered more than once", command, args);
  return 0;
}
