// The web-view plugin's read-only commands and the inspector toggle. A web-view
// window's one web view shares the window's label; geometry is in physical pixels,
// relative to the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>
#include <unordered_map>

#include "framekit/invoke.hpp"
#include "shell_internal.hpp"

namespace framekit::plugins {
namespace {

using internal::WindowRecord;
using nlohmann::json;

using WebviewOp = Reply (*)(const WindowRecord&);

GtkWidget* view(const WindowRecord& r) { return GTK_WIDGET(r.webview); }
int scale(const WindowRecord& r) { return gtk_widget_get_scale_factor(view(r)); }

Reply all_webviews(const WindowRecord&) {
  json views = json::array();
  for (const WindowRecord* record : internal::all_windows()) {
    if (!record->webview) continue;
    views.push_back({{"label", record->label}, {"windowLabel", record->label}});
  }
  return views;
}

Reply position(const WindowRecord& r) {
  int x = 0, y = 0;
  // Fails (and leaves the origin) until both are realized.
  if (!gtk_widget_translate_coordinates(view(r), GTK_WIDGET(r.window), 0, 0, &x, &y)) x = y = 0;
  return json{{"x", x * scale(r)}, {"y", y * scale(r)}};
}

Reply size(const WindowRecord& r) {
  return json{{"width", gtk_widget_get_allocated_width(view(r)) * scale(r)},
              {"height", gtk_widget_get_allocated_height(view(r)) * scale(r)}};
}

Reply toggle_devtools(const WindowRecord& r) {
  // Without developer extras the inspector does not exist.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(r.webview), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(r.webview);
  // The inspector's own view exists only while it is open.
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return json(nullptr);
}

const std::unordered_map<std::string_view, WebviewOp>& webview_ops() {
  static const std::unordered_map<std::string_view, WebviewOp> ops = {
      {"get_all_webviews", all_webviews},
      {"internal_toggle_devtools", toggle_devtools},
      {"webview_position", position},
      {"webview_size", size},
  };
  return ops;
}

}  // namespace

bool webview_command(std::string_view command, Invocation& inv) {
  const auto& ops = webview_ops();
  const auto op = ops.find(command);
  if (op == ops.end()) return false;
  const auto record = internal::plugin_target(inv);
  if (!record || !(*record)->webview) {
    inv.respond(std::unexpected(json(record ? std::string("webview not found") : record.error())));
    return true;
  }
  inv.respond(op->second(**record));
  return true;
}

}  // namespace framekit::plugins
