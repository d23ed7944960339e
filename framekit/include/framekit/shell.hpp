// The application shell over GTK 3 and WebKitGTK 4.1: windows and web views by
// label, the event loop, events to every web view, exit requests.
//
// Every operation here may be called from any thread. From the main thread it runs
// at once; from another thread it is carried to the main thread and the caller waits
// for the outcome. A window that is gone, or a label that names none, is an error
// value, never a crash.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framekit/app_context.hpp"
#include "framekit/invoke.hpp"

// The platform web view, handed out only by `webview_with_platform_view`.
typedef struct _WebKitWebView WebKitWebView;

namespace framekit {

/// What went wrong, for callers that act on it; the text is what the page sees.
enum class ShellErrorKind {
  loop_gone,         // the event loop has ended (or not started)
  no_such_window,    // no open window or web view has the label
  invalid_argument,  // the request itself cannot be carried out (a bad name or size)
  platform,          // GTK, WebKit or the system refused
};

struct ShellError {
  std::string text;
  ShellErrorKind kind = ShellErrorKind::platform;
};

template <class T>
using ShellResult = std::expected<T, ShellError>;

/// The text of a shell error, passed on to the page unchanged.
inline const std::string& shell_error_text(const ShellError& error) { return error.text; }

/// A window by its label. Cheap to copy; it does not keep the window alive.
struct WindowHandle {
  std::string label;
};

/// A web view by its label (a web-view window's web view shares the window's label).
struct WebviewHandle {
  std::string label;
};

/// A remote address (already checked by the caller) or a page of the local origin.
struct RemoteAddress {
  std::string href;
};
struct LocalPage {
  std::string path;  // e.g. "index.html"
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct WindowOptions {
  std::string label;
  std::variant<RemoteAddress, LocalPage> open = LocalPage{"index.html"};
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  /// Runs in the top frame only, at document start, before the page's scripts.
  std::string initialization_script;
};

/// The events a window reports to its handler. Only focus changes for now.
struct WindowEvent {
  enum class Kind { focused } kind = Kind::focused;
  bool value = false;
};
using WindowEventHandler = std::function<void(const WindowEvent&)>;

/// Looks the window up by label, or builds it from the options when there is none.
[[nodiscard]] ShellResult<WindowHandle> shell_build_webview_window(const WindowOptions& options);

[[nodiscard]] ShellResult<void> window_show(const WindowHandle& window);
[[nodiscard]] ShellResult<void> window_set_focus(const WindowHandle& window);
[[nodiscard]] ShellResult<void> window_close(const WindowHandle& window);
[[nodiscard]] ShellResult<void> window_center(const WindowHandle& window);
[[nodiscard]] ShellResult<void> window_maximize(const WindowHandle& window);
[[nodiscard]] ShellResult<void> window_unmaximize(const WindowHandle& window);
[[nodiscard]] ShellResult<void> window_set_fullscreen(const WindowHandle& window, bool on);
[[nodiscard]] ShellResult<void> window_set_decorations(const WindowHandle& window, bool on);
/// The inner size in logical units (scaled by the monitor's scale factor).
[[nodiscard]] ShellResult<void> window_set_size(const WindowHandle& window, LogicalSize size);
/// Registers a handler for the window's events. The registration goes through the
/// event loop, so it takes effect once the caller has returned to it.
[[nodiscard]] ShellResult<void> window_on_event(const WindowHandle& window,
                                                WindowEventHandler handler);

/// The web view's current address.
[[nodiscard]] ShellResult<std::string> webview_url(const WebviewHandle& webview);
[[nodiscard]] ShellResult<void> webview_navigate(const WebviewHandle& webview,
                                                 const std::string& href);
/// Clears cookies, storage and caches of the web view's data folder and waits until the
/// clearing has finished. The clearing is finished by the event loop, so this form is
/// refused on the main thread (an invalid-argument error); use the one below there.
[[nodiscard]] ShellResult<void> webview_clear_browsing_data(const WebviewHandle& webview);
/// Starts the clearing and returns; `done` runs on the main thread once it has finished
/// (or failed), so it may navigate knowing that no old cookie goes along. Called on the
/// main thread for a window that is not there, `done` runs before this returns. When the
/// loop has ended first, `done` gets the loop-gone error on the thread that finds it.
void webview_clear_browsing_data(const WebviewHandle& webview,
                                 std::move_only_function<void(ShellResult<void>)> done);
/// Runs `operation` with the platform web view on the main thread (at once when
/// called there).
[[nodiscard]] ShellResult<void> webview_with_platform_view(
    const WebviewHandle& webview, std::function<void(WebKitWebView*)> operation);

/// Emits an event to every web view's listeners, then to the shell's native listeners of
/// the event. The name must be made of alphanumerics and "-", "/", ":", "_".
[[nodiscard]] ShellResult<void> shell_emit_to_all(std::string_view event,
                                                  const nlohmann::json& payload);

/// A payload already written as JSON, which pages receive as it is written (its key order
/// included). Text that is not JSON is refused before anything is delivered.
struct JsonText {
  std::string text;
};
[[nodiscard]] ShellResult<void> shell_emit_to_all(std::string_view event, const JsonText& payload);

/// A native listener: runs on the main thread, after the event reached every web view.
using EventListener = std::function<void(const nlohmann::json& payload)>;
using ListenerId = std::uint64_t;
/// Registers a native listener for the event emitted with `shell_emit_to_all`; events
/// that pages emit do not reach it. From any thread, while the loop runs.
[[nodiscard]] ShellResult<ListenerId> shell_listen(std::string_view event, EventListener listener);
/// Removes a native listener; removing one that is gone already is not an error.
[[nodiscard]] ShellResult<void> shell_unlisten(ListenerId id);

/// Asks the event loop to end with the given exit code.
[[nodiscard]] ShellResult<void> shell_request_exit(int exit_code);

/// Labels of the open windows.
std::vector<std::string> shell_window_labels();

/// Handles every page command that is not one of the shell's own. Returns false when
/// it does not know the name; the shell then rejects the call with
/// "Command {} not found". It may keep the invocation (move it into a task).
using CommandHandler = std::function<bool(Invocation&)>;
/// Runs once on the main thread when the event loop is ready, before any window
/// exists. An error is fatal: "Failed to setup app: {}".
using SetupHook = std::function<ShellResult<void>()>;

struct ShellBuilder {
  AppContext context;
  CommandHandler command_handler;
  SetupHook setup;
  /// Test builds only: a PEM certificate trusted for each of these hosts.
  std::string trusted_certificate_pem;
  std::vector<std::string> trusted_certificate_hosts;
};

/// Builds the shell and runs its event loop on the calling thread (the main thread)
/// until the last window closes or an exit is requested; gives the exit code. An
/// error means the shell could not be built or started.
[[nodiscard]] ShellResult<int> shell_run(ShellBuilder builder);

}  // namespace framekit
