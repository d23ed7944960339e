// The window plugin's read-only commands (and the title bar's maximise toggle). Sizes
// and positions go to the page in physical pixels: GTK's logical units times the scale
// factor.
#include <gtk/gtk.h>

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framekit/invoke.hpp"
#include "shell_internal.hpp"

namespace framekit::plugins {
namespace {

using internal::WindowRecord;
using nlohmann::json;

using WindowOp = Reply (*)(const WindowRecord&, const Invocation&);

json size_json(int width, int height, int factor) {
  return {{"width", width * factor}, {"height", height * factor}};
}

json point_json(int x, int y, int factor) { return {{"x", x * factor}, {"y", y * factor}}; }

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_json(area.width, area.height, scale)},
          {"position", point_json(area.x, area.y, scale)},
          {"scaleFactor", static_cast<double>(scale)}};
}

GtkWidget* widget(const WindowRecord& r) { return GTK_WIDGET(r.window); }
GdkDisplay* display(const WindowRecord& r) { return gtk_widget_get_display(widget(r)); }
int scale(const WindowRecord& r) { return gtk_widget_get_scale_factor(widget(r)); }
// Null until the window is realized; the window manager's view of it starts there.
GdkWindow* gdk_window(const WindowRecord& r) { return gtk_widget_get_window(widget(r)); }

// GTK has no minimise or maximise flags; its own title bar offers those buttons only
// on a window that is neither modal nor transient for another.
bool is_sovereign(GtkWindow* window) {
  return !gtk_window_get_modal(window) && gtk_window_get_transient_for(window) == nullptr;
}

template <gboolean (*Get)(GtkWindow*)>
Reply window_flag(const WindowRecord& r, const Invocation&) {
  return json(Get(r.window) != FALSE);
}

// States only the window manager knows, and GTK learns from its state events.
template <GdkWindowState Bit>
Reply state_flag(const WindowRecord& r, const Invocation&) {
  GdkWindow* gdk = gdk_window(r);
  return json(gdk != nullptr && (gdk_window_get_state(gdk) & Bit) != 0);
}

Reply none(const WindowRecord&, const Invocation&) { return json(nullptr); }

Reply inner_size(const WindowRecord& r, const Invocation&) {
  int width = 0, height = 0;
  gtk_window_get_size(r.window, &width, &height);
  return size_json(width, height, scale(r));
}

Reply outer_size(const WindowRecord& r, const Invocation& inv) {
  GdkWindow* gdk = gdk_window(r);
  if (!gdk) return inner_size(r, inv);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return size_json(frame.width, frame.height, scale(r));
}

Reply inner_position(const WindowRecord& r, const Invocation&) {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gdk_window(r)) {
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    gtk_window_get_position(r.window, &x, &y);
  }
  return point_json(x, y, scale(r));
}

Reply outer_position(const WindowRecord& r, const Invocation&) {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gdk_window(r)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(r.window, &x, &y);
  }
  return point_json(x, y, scale(r));
}

Reply available_monitors(const WindowRecord& r, const Invocation&) {
  GdkDisplay* d = display(r);
  json monitors = json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    monitors.push_back(monitor_json(gdk_display_get_monitor(d, i)));
  }
  return monitors;
}

Reply current_monitor(const WindowRecord& r, const Invocation&) {
  GdkWindow* gdk = gdk_window(r);
  return monitor_json(gdk ? gdk_display_get_monitor_at_window(display(r), gdk) : nullptr);
}

Reply primary_monitor(const WindowRecord& r, const Invocation&) {
  return monitor_json(gdk_display_get_primary_monitor(display(r)));
}

// The point is in physical pixels, as the page got every other coordinate; GDK's own
// lookup would take logical ones and answer the nearest monitor for a point on none.
Reply monitor_from_point(const WindowRecord& r, const Invocation& inv) {
  const auto x = shell_arg<arg::Number>(inv, "x");
  if (!x) return std::unexpected(json(x.error()));
  const auto y = shell_arg<arg::Number>(inv, "y");
  if (!y) return std::unexpected(json(y.error()));
  GdkDisplay* d = display(r);
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(d, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const double s = gdk_monitor_get_scale_factor(monitor);
    if (*x >= area.x * s && *x < (area.x + area.width) * s && *y >= area.y * s &&
        *y < (area.y + area.height) * s) {
      return monitor_json(monitor);
    }
  }
  return json(nullptr);
}

Reply cursor_position(const WindowRecord& r, const Invocation&) {
  GdkDisplay* d = display(r);
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(json("no pointer device"));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(d, x, y);
  return point_json(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : scale(r));
}

Reply theme(const WindowRecord& r, const Invocation&) {
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(r.window));
  gboolean dark = FALSE;
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return json(dark ? "dark" : "light");
}

Reply title(const WindowRecord& r, const Invocation&) {
  const char* text = gtk_window_get_title(r.window);
  return json(text ? text : "");
}

Reply all_windows(const WindowRecord&, const Invocation&) {
  json labels = json::array();
  for (const WindowRecord* record : internal::all_windows()) labels.push_back(record->label);
  return labels;
}

Reply toggle_maximize(const WindowRecord& r, const Invocation&) {
  if (gtk_window_get_resizable(r.window)) {
    if (gtk_window_is_maximized(r.window)) {
      gtk_window_unmaximize(r.window);
    } else {
      gtk_window_maximize(r.window);
    }
  }
  return json(nullptr);
}

const std::unordered_map<std::string_view, WindowOp>& window_ops() {
  static const std::unordered_map<std::string_view, WindowOp> ops = {
      // Not platform concepts here.
      {"activity_name", none},
      {"scene_identifier", none},
      {"available_monitors", available_monitors},
      {"current_monitor", current_monitor},
      {"primary_monitor", primary_monitor},
      {"monitor_from_point", monitor_from_point},
      {"cursor_position", cursor_position},
      {"get_all_windows", all_windows},
      {"inner_position", inner_position},
      {"outer_position", outer_position},
      {"inner_size", inner_size},
      {"outer_size", outer_size},
      {"scale_factor",
       [](const WindowRecord& r, const Invocation&) -> Reply {
         return json(static_cast<double>(scale(r)));
       }},
      {"internal_toggle_maximize", toggle_maximize},
      {"is_always_on_top", state_flag<GDK_WINDOW_STATE_ABOVE>},
      {"is_fullscreen", state_flag<GDK_WINDOW_STATE_FULLSCREEN>},
      {"is_minimized", state_flag<GDK_WINDOW_STATE_ICONIFIED>},
      {"is_maximized", window_flag<gtk_window_is_maximized>},
      {"is_focused", window_flag<gtk_window_is_active>},
      {"is_decorated", window_flag<gtk_window_get_decorated>},
      {"is_resizable", window_flag<gtk_window_get_resizable>},
      {"is_closable", window_flag<gtk_window_get_deletable>},
      {"is_minimizable",
       [](const WindowRecord& r, const Invocation&) -> Reply {
         return json(is_sovereign(r.window));
       }},
      {"is_maximizable",
       [](const WindowRecord& r, const Invocation&) -> Reply {
         return json(is_sovereign(r.window) && gtk_window_get_resizable(r.window));
       }},
      {"is_enabled",
       [](const WindowRecord& r, const Invocation&) -> Reply {
         return json(gtk_widget_get_sensitive(widget(r)) != FALSE);
       }},
      {"is_visible",
       [](const WindowRecord& r, const Invocation&) -> Reply {
         return json(gtk_widget_get_visible(widget(r)) != FALSE);
       }},
      {"theme", theme},
      {"title", title},
  };
  return ops;
}

}  // namespace

bool window_command(std::string_view command, Invocation& inv) {
  const auto& ops = window_ops();
  const auto op = ops.find(command);
  if (op == ops.end()) return false;
  const auto record = internal::plugin_target(inv);
  if (!record) {
    inv.respond(std::unexpected(json(record.error())));
    return true;
  }
  inv.respond(op->second(**record, inv));
  return true;
}

}  // namespace framekit::plugins

namespace framekit::internal {

std::expected<const WindowRecord*, std::string> plugin_target(const Invocation& inv) {
  const auto label = shell_arg_opt_string(inv, "label");
  if (!label) return std::unexpected(label.error());
  const WindowRecord* record = find_window(label->value_or(inv.webview_label()));
  if (!record) return std::unexpected("window not found");
  return record;
}

}  // namespace framekit::internal
