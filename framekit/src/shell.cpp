// The shell's life: the shared web context, the event loop, the setup hook, exit.
#include "framekit/shell.hpp"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dispatch_internal.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "shell_core.hpp"

namespace framekit {
namespace internal {
namespace {

ShellCore* g_core = nullptr;  // borrowed from shell_run's frame; main thread only

}  // namespace

ShellCore* shell_core() { return g_core; }
void set_shell_core(ShellCore* core) { g_core = core; }

ShellError loop_gone_error() { return ShellError{"event loop is gone", ShellErrorKind::loop_gone}; }

ShellError window_not_found(std::string_view label) {
  return ShellError{"window not found: " + std::string(label), ShellErrorKind::no_such_window};
}

ShellError bad_event_name(std::string_view name) {
  return ShellError{"invalid event name: " + std::string(name), ShellErrorKind::invalid_argument};
}

const AppContext& app_context() {
  static const AppContext none;
  return g_core ? g_core->context : none;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace internal

namespace {

using internal::GRef;
using internal::ShellCore;

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// The XDG folder named by the variable when it is set and not empty, else the given
// folder under the home directory.
std::string user_folder(const char* variable, const char* under_home) {
  if (auto value = platform::env_var_os(variable); value && !value->empty()) return *value;
  std::string home = platform::env_var_os("HOME").value_or("");
  if (home.empty()) home = g_get_home_dir();
  return GText(g_build_filename(home.c_str(), under_home, nullptr)).get();
}

std::string child_folder(const std::string& parent, const std::string& name) {
  return GText(g_build_filename(parent.c_str(), name.c_str(), nullptr)).get();
}

ShellResult<void> trust_certificate(WebKitWebContext* context, const ShellBuilder& builder) {
  if (builder.trusted_certificate_pem.empty()) return {};
  g_autoptr(GError) error = nullptr;
  auto certificate = GRef<GTlsCertificate>::adopt(
      g_tls_certificate_new_from_pem(builder.trusted_certificate_pem.c_str(), -1, &error));
  if (!certificate) {
    return std::unexpected(ShellError{std::string("the trusted certificate is unusable: ") +
                                          (error ? error->message : "unknown error"),
                                      ShellErrorKind::invalid_argument});
  }
  for (const std::string& host : builder.trusted_certificate_hosts) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
  }
  return {};
}

constexpr char kNotPrivate[] = "is not private to this user";

ShellResult<GRef<WebKitWebContext>> make_web_context(const ShellBuilder& builder,
                                                     const PackageConfig& config) {
  if (config.identifier.empty()) {
    return std::unexpected(
        ShellError{"the package identifier is empty", ShellErrorKind::invalid_argument});
  }
  // One data folder for every web view: they share cookies, storage and caches, and
  // clearing the page data reaches all of it in one place.
  const std::string data =
      child_folder(user_folder("XDG_DATA_HOME", ".local/share"), config.identifier);
  const std::string cache = data;
  // Cookies, local storage and IndexedDB hold the user's session: the folder must be the
  // user's alone, also when an older run or another program made it readable to others.
  if (auto made = platform::create_private_dir(data); !made) {
    return std::unexpected(ShellError{"cannot create the data folder " + data + ": " +
                                      platform::io_error_text(made.error())});
  }
  if (auto opened = platform::open_private_dir(data, /*set_mode=*/true, kNotPrivate); !opened) {
    const platform::IoError& error = opened.error();
    const std::string why = error.code == ELOOP ? "is a symbolic link"
                            : error.code == 0
                                ? error.message
                                : "cannot be opened: " + platform::io_error_text(error);
    return std::unexpected(ShellError{"the data folder " + data + " " + why});
  }
  auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  auto context = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()),
      child_folder(data, "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  if (auto trusted = trust_certificate(context.get(), builder); !trusted) {
    return std::unexpected(trusted.error());
  }

  webkit_web_context_register_uri_scheme(context.get(), internal::kLocalScheme,
                                         internal::handle_local_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context.get(), internal::kCommandScheme,
                                         internal::handle_command_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  for (const char* scheme : {internal::kLocalScheme, internal::kCommandScheme}) {
    // Secure, so https pages may call the channel without mixed-content blocking;
    // CORS-enabled, so fetch() reaches it and carries the engine's Origin header.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  return context;
}

void set_default_icon(const IconView& icon) {
  const std::size_t size = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < size) return;
  // The pixels are constant data of the program: borrowed, not copied.
  g_autoptr(GBytes) bytes = g_bytes_new_static(icon.rgba.data(), size);
  auto pixbuf = GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

gboolean run_setup(gpointer data) {
  auto& setup = *static_cast<SetupHook*>(data);
  if (setup) {
    if (const auto result = setup(); !result) {
      std::fprintf(stderr, "Failed to setup app: %s\n", result.error().text.c_str());
      std::fflush(stderr);
      std::abort();
    }
  }
  return G_SOURCE_REMOVE;
}

// Dispatch is open from the bind to the end of the run, on every path out of it.
struct DispatchScope {
  DispatchScope() { internal::dispatch_bind_main_thread(); }
  ~DispatchScope() { internal::dispatch_shutdown(); }
};

}  // namespace

ShellResult<int> shell_run(ShellBuilder builder) {
  if (internal::shell_core()) {
    return std::unexpected(
        ShellError{"the shell is already running", ShellErrorKind::invalid_argument});
  }
  DispatchScope dispatch;
  if (!gtk_init_check(nullptr, nullptr)) {
    // Nothing to show windows on is the user's situation, not a fault of the program:
    // say so plainly and end, as GTK programs do.
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "cannot open display: %s\n", display ? display : "");
    std::exit(1);
  }

  auto core = std::make_unique<ShellCore>();
  core->context = std::move(builder.context);
  core->command_handler = std::move(builder.command_handler);
  core->context.assets.setup();
  auto web_context = make_web_context(builder, core->context.config);
  if (!web_context) return std::unexpected(web_context.error());
  core->web_context = std::move(*web_context);
  set_default_icon(core->context.default_window_icon);

  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  core->loop = loop;
  internal::set_shell_core(core.get());
  g_idle_add_full(G_PRIORITY_DEFAULT, run_setup, new SetupHook(std::move(builder.setup)),
                  [](gpointer data) { delete static_cast<SetupHook*>(data); });

  core->loop_running = true;
  g_main_loop_run(core->loop);
  core->loop_running = false;

  internal::destroy_all_windows();
  internal::fail_pending_clears();
  internal::set_shell_core(nullptr);
  core->loop = nullptr;
  return core->exit_code;
}

ShellResult<void> shell_request_exit(int exit_code) {
  return internal::run_on_main([exit_code]() -> ShellResult<void> {
    ShellCore* core = internal::shell_core();
    if (!core || !core->loop_running) return std::unexpected(internal::loop_gone_error());
    core->exit_code = exit_code;
    g_main_loop_quit(core->loop);
    return {};
  });
}

namespace {

// To every web view as `text`, then to the native listeners as `payload`, the same value.
ShellResult<void> emit_everywhere(std::string_view event, const std::string& text,
                                  const nlohmann::json& payload) {
  if (!internal::valid_event_name(event)) return std::unexpected(internal::bad_event_name(event));
  return internal::run_on_main(
      [event = std::string(event), &text, &payload]() -> ShellResult<void> {
        ShellCore* core = internal::shell_core();
        if (!core) return std::unexpected(internal::loop_gone_error());
        for (const auto& entry : core->windows) internal::deliver_event_text(*entry, event, text);
        // A copy: a listener may register or remove listeners as it runs.
        std::vector<EventListener> listeners;
        for (const auto& [id, registered] : core->native_listeners) {
          if (registered.event == event) listeners.push_back(registered.listener);
        }
        for (const auto& listener : listeners) listener(payload);
        return {};
      });
}

}  // namespace

ShellResult<void> shell_emit_to_all(std::string_view event, const nlohmann::json& payload) {
  return emit_everywhere(event, internal::json_text(payload), payload);
}

ShellResult<void> shell_emit_to_all(std::string_view event, const JsonText& payload) {
  // The text goes into a script: only JSON may, and the listeners get the parsed value.
  const auto parsed = nlohmann::json::parse(payload.text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    return std::unexpected(
        ShellError{"the event payload is not JSON", ShellErrorKind::invalid_argument});
  }
  return emit_everywhere(event, payload.text, parsed);
}

ShellResult<ListenerId> shell_listen(std::string_view event, EventListener listener) {
  if (!internal::valid_event_name(event)) return std::unexpected(internal::bad_event_name(event));
  return internal::run_on_main(
      [event = std::string(event), &listener]() mutable -> ShellResult<ListenerId> {
        ShellCore* core = internal::shell_core();
        if (!core || !core->loop_running) return std::unexpected(internal::loop_gone_error());
        const ListenerId id = core->next_listener_id++;
        core->native_listeners.emplace(id, internal::NativeListener{event, std::move(listener)});
        return id;
      });
}

ShellResult<void> shell_unlisten(ListenerId id) {
  return internal::run_on_main([id]() -> ShellResult<void> {
    ShellCore* core = internal::shell_core();
    if (!core) return std::unexpected(internal::loop_gone_error());
    core->native_listeners.erase(id);
    return {};
  });
}

}  // namespace framekit
