// Windows and web views by label, and the requests made on them.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <mutex>

#include "framekit/page_api.hpp"
#include "framekit/shell.hpp"
#include "shell_core.hpp"

namespace framekit {
namespace internal {
namespace {

// The labels of the open windows, for threads that may not read the registry.
std::mutex g_labels_mutex;
// A copy of the registry's labels in build order, replaced whole by publish_labels, so that
// shell_window_labels can answer without a trip to the main thread.
std::vector<std::string> g_labels;  // guarded by g_labels_mutex

// Taken by build_window and never handed out twice, so a label that is closed and built again gets
// a new number.
std::uint64_t g_next_serial = 1;  // main thread only

// Must run after each change to core->windows, or other threads go on seeing the old labels. The
// list is built before the lock is taken, so a reader waits no longer than one move. Without a
// shell the published list becomes empty.
void publish_labels() {
  std::vector<std::string> labels;
  if (ShellCore* core = shell_core()) {
    for (const auto& entry : core->windows) labels.push_back(entry->record.label);
  }
  std::lock_guard lock(g_labels_mutex);
  g_labels = std::move(labels);
}

WindowEntry* find_entry_by_window(GtkWidget* window) {
  ShellCore* core = shell_core();
  if (!core) return nullptr;
  for (const auto& entry : core->windows) {
    if (GTK_WIDGET(entry->record.window) == window) return entry.get();
  }
  return nullptr;
}

using ClearDone = std::move_only_function<void(ShellResult<void>)>;

// Clearings under way, by the number their WebKit callback carries; each is answered
// once, by WebKit or, when the loop ends first, by fail_pending_clears.
std::map<guintptr, ClearDone> g_pending_clears;  // main thread only
// Numbers are not reused, so a late WebKit callback cannot match a clearing that was started after
// its own.
guintptr g_next_clear = 1;                       // main thread only

// Runs inside gtk_widget_destroy and frees the window's WindowEntry. Code that destroys a window
// must therefore not touch its entry or record afterwards.
void on_window_destroy(GtkWidget* window, gpointer) {
  ShellCore* core = shell_core();
  if (!core) return;
  std::erase_if(core->windows,
                [window](const auto& entry) { return GTK_WIDGET(entry->record.window) == window; });
  publish_labels();
  // Closing the last window ends the loop. When windows are destroyed outside a running loop there
  // is nothing to quit.
  if (core->windows.empty() && core->loop_running) g_main_loop_quit(core->loop);
}

// Serves both focus-in and focus-out; event->in tells them apart, so handlers get focused with
// true or false.
gboolean on_focus_change(GtkWidget* window, GdkEventFocus* event, gpointer) {
  WindowEntry* entry = find_entry_by_window(window);
  if (!entry) return FALSE;
  const WindowEvent focus{WindowEvent::Kind::focused, event->in != 0};
  // A copy: a handler may close the window and so destroy the entry.
  const auto handlers = entry->event_handlers;
  for (const auto& handler : handlers) {
    // window_on_event stores a handler without testing it, so an empty one is skipped here.
    if (handler) handler(focus);
  }
  // FALSE lets GTK's own focus handling go on, which the web view needs for keyboard input.
  return FALSE;
}

// The size the window will take for the last request: no smaller than its minimum.
std::pair<int, int> expected_size(const WindowEntry& entry) {
  // Needs requested_size to be set; both callers test it first. Each side is raised on its own: a
  // request for 300x200 with a minimum of 400x150 gives 400x200.
  return {std::max(entry.requested_size->first, entry.min_size.first),
          std::max(entry.requested_size->second, entry.min_size.second)};
}

// Configure events also come for moves and for sizes on the way, so only the expected size ends
// the wait. After a request for 800x600 an event for 1024x768 leaves the request standing, and
// center goes on using 800x600.
gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer) {
  if (WindowEntry* entry = find_entry_by_window(window); entry && entry->requested_size) {
    if (expected_size(*entry) == std::pair{event->width, event->height}) {
      entry->requested_size.reset();
    }
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // A new document has none of the old one's listeners.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Until the commit the old document is still live, so its listeners stay when a load is merely
  // started. The window may already be gone, in which case there is nothing to clear.
  if (WindowEntry* entry = find_entry_by_view(view)) entry->event_listeners.clear();
}

void add_script(WebKitUserContentManager* manager, std::string_view source,
                WebKitUserContentInjectedFrames frames) {
  // A string_view need not end in a NUL, but WebKit takes a C string, hence the copy.
  const std::string text(source);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The manager takes its own reference, so the automatic release of script at the end of the
  // scope does not remove it.
  webkit_user_content_manager_add_script(manager, script);
}

int to_pixels(double logical) {
  return static_cast<int>(std::clamp(std::lround(logical), 1L, 100000L));
}

// A remote address is used as it stands. A local path loses its leading slashes before one is put
// back, so "//a/b.html" and "a/b.html" give the same address, and an empty path gives the origin
// followed by "/".
std::string address_of(const std::variant<RemoteAddress, LocalPage>& open) {
  if (const auto* remote = std::get_if<RemoteAddress>(&open)) return remote->href;
  std::string path = std::get<LocalPage>(open).path;
  while (path.starts_with('/')) path.erase(0, 1);
  return std::string(kLocalOrigin) + "/" + path;
}

// Main thread only. The order matters: scripts are in place before the view exists, the entry is
// registered before signals are connected, and loading starts last, so the first document has its
// scripts and its load events find the entry.
ShellResult<WindowHandle> build_window(const WindowOptions& options) {
  ShellCore* core = shell_core();
  if (!core) return std::unexpected(loop_gone_error());
  // A label in use is not an error: the caller gets a handle to the open window, and the other
  // options are ignored. This keeps labels unique, which find_entry relies on.
  if (find_entry(options.label)) return WindowHandle{options.label};
  if (options.label.empty()) {
    return std::unexpected(ShellError{"a window needs a label", ShellErrorKind::invalid_argument});
  }

  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string_view api = page_api_script();
  add_script(content.get(), api, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  for (const std::string_view script : core->context.global_api_scripts) {
    // Compared by content, not by address; without this the page API would be injected twice into
    // each frame.
    if (script == api) continue;  // the context lists the page API itself when it is on
    add_script(content.get(), script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  }
  if (!options.initialization_script.empty()) {
    add_script(content.get(), options.initialization_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  }

  // Both properties can be set only at construction, so the view is made with g_object_new. It
  // holds its own reference to the content manager, which outlives the local one.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web_context.get(),
                                   "user-content-manager", content.get(), nullptr));
  // GTK owns a top-level window until it is destroyed, which is why the record only borrows the
  // pointer.
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, to_pixels(options.inner_size.width),
                              to_pixels(options.inner_size.height));
  if (options.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = to_pixels(options.min_inner_size->width);
    geometry.min_height = to_pixels(options.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // The window takes ownership of the view, so destroying the window takes the view with it.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto entry = std::make_unique<WindowEntry>();
  entry->record = WindowRecord{options.label, window, view};
  entry->serial = g_next_serial++;
  if (options.min_inner_size) {
    // The same minimum as in the geometry hints. expected_size needs it because GTK will not
    // shrink the window below it, and a smaller request would never be matched by a configure
    // event.
    entry->min_size = {to_pixels(options.min_inner_size->width),
                       to_pixels(options.min_inner_size->height)};
  }
  core->windows.push_back(std::move(entry));
  publish_labels();

  // Tied to the window: none of them can run once it is gone.
  const auto flags = static_cast<GConnectFlags>(0);
  g_signal_connect_object(window, "destroy", G_CALLBACK(on_window_destroy), window, flags);
  g_signal_connect_object(window, "focus-in-event", G_CALLBACK(on_focus_change), window, flags);
  g_signal_connect_object(window, "focus-out-event", G_CALLBACK(on_focus_change), window, flags);
  g_signal_connect_object(window, "configure-event", G_CALLBACK(on_configure), window, flags);
  g_signal_connect_object(view, "load-changed", G_CALLBACK(on_load_changed), window, flags);

  if (options.maximized) gtk_window_maximize(window);
  if (!options.focused) gtk_window_set_focus_on_map(window, FALSE);
  // Loading does not depend on visibility: a window built hidden loads its page now and can be
  // shown later with window_show.
  webkit_web_view_load_uri(view, address_of(options.open).c_str());
  if (options.visible) {
    gtk_widget_show(GTK_WIDGET(window));
    if (options.focused) gtk_window_present(window);
  }
  return WindowHandle{options.label};
}

// Runs `op` on the window's entry on the main thread.
template <class F>
ShellResult<void> with_window(const std::string& label, F op) {
  // The label is looked up when the closure runs, not when the call is made, since the window may
  // close in between. Lookup and op share one turn on the main thread, so the entry is valid when
  // op starts.
  return run_on_main([label, op = std::move(op)]() mutable -> ShellResult<void> {
    if (!shell_core()) return std::unexpected(loop_gone_error());
    WindowEntry* entry = find_entry(label);
    if (!entry) return std::unexpected(window_not_found(label));
    return op(*entry);
  });
}

// The new position comes from the monitor's work area, which leaves out panels and docks, and from
// the size the window is about to have.
void center(WindowEntry& entry) {
  GtkWindow* window = entry.record.window;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface || !gtk_widget_get_visible(GTK_WIDGET(window))) {
    // A window not yet on screen has no monitor to measure, so GTK is told to centre it when it is
    // shown.
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    return;
  }
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), surface);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // GTK may still report the old size here. With 800x600 reported, 1000x700 requested and a work
  // area of 1920x1080 at 0,0, the window goes to 460,190 instead of 560,240.
  if (entry.requested_size) std::tie(width, height) = expected_size(entry);
  // Without this limit a window larger than the work area would get a negative offset and start
  // outside it; with it, such a window starts at the area's corner.
  width = std::min(width, area.width);
  height = std::min(height, area.height);
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// The data argument is a number from g_next_clear carried in a pointer and must not be
// dereferenced.
void on_data_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  ShellResult<void> outcome;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                &error)) {
    outcome = std::unexpected(ShellError{std::string("clearing browsing data failed: ") +
                                         (error ? error->message : "unknown error")});
  }
  const auto pending = g_pending_clears.find(reinterpret_cast<guintptr>(data));
  if (pending == g_pending_clears.end()) return;  // the loop ended first and answered it
  // Taken out and erased before it is called, so the completion may itself start another clearing
  // without disturbing this entry.
  ClearDone done = std::move(pending->second);
  g_pending_clears.erase(pending);
  done(std::move(outcome));
}

// The windows share one web context, so this clears the browsing data of the whole shell, not just
// of this window.
void start_clear(WindowEntry& entry, ClearDone done) {
  const guintptr id = g_next_clear++;
  // Stored before the request is made, under a number instead of a pointer: a callback arriving
  // after fail_pending_clears finds no entry, where a pointer would lead to freed memory.
  g_pending_clears.emplace(id, std::move(done));
  // A timespan of 0 clears data of any age.
  webkit_website_data_manager_clear(webkit_web_view_get_website_data_manager(entry.record.webview),
                                    WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_data_cleared,
                                    reinterpret_cast<gpointer>(id));
}

// A completion that is answered with the loop-gone error when the closure carrying it
// is dropped unrun.
struct ClearCompletion {
  explicit ClearCompletion(ClearDone d) : done(std::move(d)) {}
  // A copy would answer the same caller twice. With copying deleted there is no move either, so
  // the completion travels in a unique_ptr.
  ClearCompletion(const ClearCompletion&) = delete;
  ClearCompletion& operator=(const ClearCompletion&) = delete;
  ~ClearCompletion() {
    if (done) done(std::unexpected(loop_gone_error()));
  }
  ClearDone done;
};

// A handler registered from the main thread, waiting for the loop.
struct PendingHandler {
  std::string label;
  std::uint64_t serial;
  WindowEventHandler handler;
};

}  // namespace

// The pointer is valid until the window is destroyed. Entries are held by unique_ptr, so it
// survives other windows being opened or closed.
WindowEntry* find_entry(std::string_view label) {
  ShellCore* core = shell_core();
  if (!core) return nullptr;
  for (const auto& entry : core->windows) {
    if (entry->record.label == label) return entry.get();
  }
  return nullptr;
}

WindowEntry* find_entry_by_view(WebKitWebView* view) {
  ShellCore* core = shell_core();
  if (!core || !view) return nullptr;
  for (const auto& entry : core->windows) {
    if (entry->record.webview == view) return entry.get();
  }
  return nullptr;
}

WindowRecord* find_window(std::string_view label) {
  WindowEntry* entry = find_entry(label);
  return entry ? &entry->record : nullptr;
}

// A snapshot of borrowed pointers: destroying a window while walking the list leaves its pointer
// dangling.
std::vector<WindowRecord*> all_windows() {
  std::vector<WindowRecord*> records;
  if (ShellCore* core = shell_core()) {
    for (const auto& entry : core->windows) records.push_back(&entry->record);
  }
  return records;
}

void destroy_all_windows() {
  ShellCore* core = shell_core();
  if (!core) return;
  // The widgets are collected first because each gtk_widget_destroy runs on_window_destroy, which
  // erases from core->windows and would break a loop over it.
  std::vector<GtkWidget*> windows;
  for (const auto& entry : core->windows) windows.push_back(GTK_WIDGET(entry->record.window));
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
  core->windows.clear();
  publish_labels();
}

void fail_pending_clears() {
  // Moved to a local map first, so a completion that touches g_pending_clears cannot disturb the
  // loop below.
  auto pending = std::move(g_pending_clears);
  // A moved-from map is valid but its contents are unspecified, so it is emptied explicitly.
  g_pending_clears.clear();
  for (auto& [id, done] : pending) done(std::unexpected(loop_gone_error()));
}

}  // namespace internal

using internal::WindowEntry;

ShellResult<WindowHandle> shell_build_webview_window(const WindowOptions& options) {
  // Capturing options by reference works because run_on_main does not return until the closure has
  // run or been given up.
  return internal::run_on_main([&options] { return internal::build_window(options); });
}

ShellResult<void> window_show(const WindowHandle& window) {
  return internal::with_window(window.label, [](WindowEntry& entry) -> ShellResult<void> {
    // A window minimised or hidden from outside is still "visible" to GTK, so showing
    // the widget alone would leave it where the user cannot see it.
    gtk_widget_show(GTK_WIDGET(entry.record.window));
    gtk_window_deiconify(entry.record.window);
    gtk_window_present(entry.record.window);
    return {};
  });
}

ShellResult<void> window_set_focus(const WindowHandle& window) {
  return internal::with_window(window.label, [](WindowEntry& entry) -> ShellResult<void> {
    // Presenting raises the window and asks for its activation; the grab below then puts keyboard
    // focus on the page inside it.
    gtk_window_present(entry.record.window);
    gtk_widget_grab_focus(GTK_WIDGET(entry.record.webview));
    return {};
  });
}

ShellResult<void> window_close(const WindowHandle& window) {
  return internal::with_window(window.label, [](WindowEntry& entry) -> ShellResult<void> {
    // Destroyed at once, so the label is free and every later request sees it gone.
    gtk_widget_destroy(GTK_WIDGET(entry.record.window));
    // The entry has been erased by on_window_destroy at this point, so nothing may use it here. If
    // this was the last window, the loop has been told to quit.
    return {};
  });
}

ShellResult<void> window_center(const WindowHandle& window) {
  return internal::with_window(window.label, [](WindowEntry& entry) -> ShellResult<void> {
    internal::center(entry);
    return {};
  });
}

ShellResult<void> window_maximize(const WindowHandle& window) {
  return internal::with_window(window.label, [](WindowEntry& entry) -> ShellResult<void> {
    // A maximised window will not reach the size asked for earlier; left in place, the request
    // would mislead a later window_center.
    entry.requested_size.reset();
    gtk_window_maximize(entry.record.window);
    return {};
  });
}

ShellResult<void> window_unmaximize(const WindowHandle& window) {
  return internal::with_window(window.label, [](WindowEntry& entry) -> ShellResult<void> {
    gtk_window_unmaximize(entry.record.window);
    return {};
  });
}

ShellResult<void> window_set_fullscreen(const WindowHandle& window, bool on) {
  return internal::with_window(window.label, [on](WindowEntry& entry) -> ShellResult<void> {
    if (on) {
      // As with maximising, the pending size no longer applies. Leaving full screen does not touch
      // a request.
      entry.requested_size.reset();
      gtk_window_fullscreen(entry.record.window);
    } else {
      gtk_window_unfullscreen(entry.record.window);
    }
    return {};
  });
}

ShellResult<void> window_set_decorations(const WindowHandle& window, bool on) {
  return internal::with_window(window.label, [on](WindowEntry& entry) -> ShellResult<void> {
    gtk_window_set_decorated(entry.record.window, on);
    return {};
  });
}

ShellResult<void> window_set_size(const WindowHandle& window, LogicalSize size) {
  // lround has no meaningful result for NaN or infinity, so they are refused before to_pixels sees
  // them. Zero and negative sizes pass and become 1.
  if (!std::isfinite(size.width) || !std::isfinite(size.height)) {
    return std::unexpected(ShellError{"invalid window size", ShellErrorKind::invalid_argument});
  }
  return internal::with_window(window.label, [size](WindowEntry& entry) -> ShellResult<void> {
    // GTK 3 sizes are in application pixels, which are the logical units: GDK applies
    // the monitor's scale factor itself.
    const int width = internal::to_pixels(size.width);
    const int height = internal::to_pixels(size.height);
    // Recorded before the resize, so on_configure can match the resulting event and window_center
    // can use the size at once. A newer request replaces an older one.
    entry.requested_size = std::pair{width, height};
    gtk_window_resize(entry.record.window, width, height);
    return {};
  });
}

// Success means that the window was found. From the main thread the handler is added only in a
// later turn of the loop, so events before that do not reach it.
ShellResult<void> window_on_event(const WindowHandle& window, WindowEventHandler handler) {
  // Asked before the hop: inside the closure the answer would always be the main thread.
  const bool from_main = on_main_thread();
  return internal::with_window(
      window.label,
      [from_main, handler = std::move(handler)](WindowEntry& entry) mutable -> ShellResult<void> {
        if (!from_main) {
          // The caller is waiting on another thread: the loop is already running this.
          entry.event_handlers.push_back(std::move(handler));
          return {};
        }
        // The caller is still running on the loop's thread: register once it returns.
        auto* pending =
            new internal::PendingHandler{entry.record.label, entry.serial, std::move(handler)};
        // The destroy notifier frees the pending handler whether the callback has run or the
        // source is dropped unrun, so the callback itself must not delete it.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              auto& p = *static_cast<internal::PendingHandler*>(data);
              WindowEntry* target = internal::find_entry(p.label);
              // The label alone is not enough. If "main" with serial 3 is closed and rebuilt with
              // serial 4 before this runs, the handler meant for 3 is dropped instead of being
              // attached to the new window.
              if (target && target->serial == p.serial) {
                target->event_handlers.push_back(std::move(p.handler));
              }
              // Removes the source after one run; otherwise the moved-from handler would be added
              // again on each idle turn.
              return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<internal::PendingHandler*>(data); });
        return {};
      });
}

ShellResult<std::string> webview_url(const WebviewHandle& webview) {
  return internal::run_on_main([label = webview.label]() -> ShellResult<std::string> {
    if (!internal::shell_core()) return std::unexpected(internal::loop_gone_error());
    WindowEntry* entry = internal::find_entry(label);
    if (!entry) return std::unexpected(internal::window_not_found(label));
    // WebKit gives null when the view has no address yet; that is reported as an empty string, not
    // as an error.
    const char* uri = webkit_web_view_get_uri(entry->record.webview);
    return std::string(uri ? uri : "");
  });
}

ShellResult<void> webview_navigate(const WebviewHandle& webview, const std::string& href) {
  return internal::with_window(webview.label, [href](WindowEntry& entry) -> ShellResult<void> {
    // Only starts the load. Success says the window existed, not that the page arrived.
    webkit_web_view_load_uri(entry.record.webview, href.c_str());
    return {};
  });
}

ShellResult<void> webview_clear_browsing_data(const WebviewHandle& webview) {
  if (on_main_thread()) {
    // The loop that would finish the clearing is the one this call would block.
    return std::unexpected(
        ShellError{"clearing browsing data cannot be waited for on the main thread",
                   ShellErrorKind::invalid_argument});
  }
  // Local to this call, which is fine because get below blocks until the completion has set the
  // value.
  std::promise<ShellResult<void>> outcome;
  auto finished = outcome.get_future();
  // The completion is called exactly once on every path, so the promise outlives it.
  webview_clear_browsing_data(
      webview, [&outcome](ShellResult<void> result) { outcome.set_value(std::move(result)); });
  return finished.get();
}

// Results and errors alike reach the caller through done; nothing is reported by the call itself.
// It does not wait, so it also suits the main thread.
void webview_clear_browsing_data(const WebviewHandle& webview,
                                 std::move_only_function<void(ShellResult<void>)> done) {
  // If the closure is thrown away before it runs, destroying this wrapper still answers the
  // caller.
  auto completion = std::make_unique<internal::ClearCompletion>(std::move(done));
  on_main([label = webview.label, completion = std::move(completion)]() mutable {
    // From here on the closure answers by exactly one path: loop gone, window not found, or
    // start_clear, which hands it to the WebKit callback.
    internal::ClearDone finish = std::move(completion->done);
    internal::ShellCore* core = internal::shell_core();
    // Having a core is not enough: without a running loop WebKit's callback would never be
    // delivered and the caller would wait for ever.
    if (!core || !core->loop_running) return finish(std::unexpected(internal::loop_gone_error()));
    WindowEntry* entry = internal::find_entry(label);
    if (!entry) return finish(std::unexpected(internal::window_not_found(label)));
    internal::start_clear(*entry, std::move(finish));
  });
}

ShellResult<void> webview_with_platform_view(const WebviewHandle& webview,
                                             std::function<void(WebKitWebView*)> operation) {
  return internal::with_window(
      webview.label, [operation = std::move(operation)](WindowEntry& entry) -> ShellResult<void> {
        // An empty operation is accepted and does nothing. The view is borrowed from the window,
        // so the operation must not keep the pointer beyond the window's life.
        if (operation) operation(entry.record.webview);
        return {};
      });
}

// May be called from any thread and does not wait for the main one. The result is a copy made
// under the lock, so a window in it may have closed by the time the caller looks.
std::vector<std::string> shell_window_labels() {
  std::lock_guard lock(internal::g_labels_mutex);
  return internal::g_labels;
}

}  // namespace framekit
