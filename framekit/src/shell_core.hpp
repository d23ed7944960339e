// The state of the running shell, shared by the shell's own translation units. Main
// thread only, unless a member says otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access_cache.hpp"
#include "framekit/dispatch.hpp"
#include "framekit/shell.hpp"
#include "gobject_ref.hpp"
#include "shell_internal.hpp"
#include "webkit_compat.hpp"

namespace framekit::internal {

/// The local origin that serves the embedded assets: framekit://localhost/PATH.
inline constexpr char kLocalScheme[] = "framekit";
/// The page-command channel: POST framekit-ipc://localhost/COMMAND.
inline constexpr char kCommandScheme[] = "framekit-ipc";

/// Listener ids by the origin of the frame that subscribed (as the engine sent it with the
/// listen command), by event name.
using ListenerIds =
    std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>>;

struct WindowEntry {
  WindowRecord record;
  std::uint64_t serial = 0;  // tells a rebuilt window from an earlier one of its label
  std::vector<WindowEventHandler> event_handlers;
  /// What the current document listens for, by event name; cleared on navigation.
  ListenerIds event_listeners;
  /// The last size asked for, kept until the window reaches it: centring right after a
  /// resize must use the new size, which GTK reports only once the window manager has
  /// applied it.
  std::optional<std::pair<int, int>> requested_size;
  std::pair<int, int> min_size{0, 0};  // what the size hints let GTK shrink it to
};

struct NativeListener {
  std::string event;
  EventListener listener;
};

struct ShellCore {
  AppContext context;
  CommandHandler command_handler;
  /// Decisions on context.authority, which never changes once the shell is built.
  AccessDecisionCache access_decisions;
  GRef<WebKitWebContext> web_context;
  GMainLoop* loop = nullptr;  // borrowed from shell_run, which owns it
  bool loop_running = false;
  int exit_code = 0;
  std::vector<std::unique_ptr<WindowEntry>> windows;      // in build order
  std::map<ListenerId, NativeListener> native_listeners;  // in registration order
  ListenerId next_listener_id = 1;
};

/// The running shell; null before shell_run has built it and after its loop ended.
ShellCore* shell_core();
void set_shell_core(ShellCore* core);

ShellError loop_gone_error();
ShellError window_not_found(std::string_view label);
ShellError bad_event_name(std::string_view name);

WindowEntry* find_entry(std::string_view label);
WindowEntry* find_entry_by_view(WebKitWebView* view);
/// Destroys every window that is still open (after the loop has ended).
void destroy_all_windows();
/// Answers every clearing of browsing data still under way with the loop-gone error
/// (after the loop has ended).
void fail_pending_clears();

/// Runs `fn` (giving ShellResult<T>) on the main thread, waiting for it from another
/// thread; an ended loop is an error.
template <class F>
auto run_on_main(F fn) -> std::invoke_result_t<F> {
  auto result = on_main_wait(std::move(fn));
  if (!result) return std::unexpected(loop_gone_error());
  return std::move(*result);
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// Finishes a custom-scheme request with a complete response.
void finish_request(WebKitURISchemeRequest* request, unsigned status, std::string body,
                    std::string_view content_type, const HeaderList& headers = {});

/// Sees every request of the command channel as it arrives, before the access check;
/// tests watch the requests' lives through it. Main thread only; null by default.
using CommandRequestProbe = void (*)(WebKitURISchemeRequest* request);
void set_command_request_probe(CommandRequestProbe probe);

/// URI-scheme callbacks, registered on the shared web context.
void handle_local_request(WebKitURISchemeRequest* request, void* user_data);
void handle_command_request(WebKitURISchemeRequest* request, void* user_data);

/// Event names: non-empty, alphanumerics and "-", "/", ":", "_" only.
bool valid_event_name(std::string_view name);
/// The origin of the document at `uri` as the engine writes it in an Origin header
/// ("https://host[:port]"); none when it has no host to make one of.
std::optional<std::string> document_origin(std::string_view uri);

/// Delivers the event to the listeners of one window's current document, if any of them
/// subscribed from the origin of its top frame.
void deliver_event(WindowEntry& entry, std::string_view event, const nlohmann::json& payload);
/// The same with a payload already written as JSON text.
void deliver_event_text(WindowEntry& entry, std::string_view event, std::string_view payload);

/// Registers or removes a listener id of the calling web view's document; false when the
/// web view is not one of the shell's windows any more.
bool update_listeners(const Invocation& inv, const std::string& event, std::uint64_t id, bool add);

/// JSON text that never throws: invalid UTF-8 in strings is replaced.
std::string json_text(const nlohmann::json& value);

}  // namespace framekit::internal
