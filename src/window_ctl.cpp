#include "window_ctl.hpp"

#include <algorithm>
#include <string_view>

#include "router.hpp"

namespace velto {
namespace {

using framekit::ShellResult;
using framekit::WindowHandle;

void answer(framekit::Invocation& inv, const ShellResult<void>& result) {
  if (result) return reply_null(inv);
  reject(inv, framekit::shell_error_text(result.error()));
}

}  // namespace

framekit::LogicalSize clamp_requested_size(std::optional<double> width,
                                           std::optional<double> height, framekit::LogicalSize min,
                                           framekit::LogicalSize max) {
  return {std::min(std::max(width.value_or(1280), min.width), max.width),
          std::min(std::max(height.value_or(800), min.height), max.height)};
}

framekit::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
  return clamp_requested_size(width, height, {320, 240}, {7680, 4320});
}

void velto_window_ctl(framekit::Invocation& inv) {
  const auto window = framekit::shell_calling_window(inv);
  if (!window) return reject(inv, window.error());
  const auto op = framekit::shell_arg_string(inv, "op");
  if (!op) return reject(inv, op.error());
  const auto width = framekit::shell_arg_opt_number(inv, "width");
  if (!width) return reject(inv, width.error());
  const auto height = framekit::shell_arg_opt_number(inv, "height");
  if (!height) return reject(inv, height.error());

  const WindowHandle& w = *window;
  const std::string_view name = op->get();
  if (name == "size") {
    (void)framekit::window_set_fullscreen(w, false);
    (void)framekit::window_unmaximize(w);
    const auto sized = framekit::window_set_size(w, window_ctl_size(*width, *height));
    if (!sized) return answer(inv, sized);
    (void)framekit::window_center(w);
    return reply_null(inv);
  }
  if (name == "close") return answer(inv, framekit::window_close(w));
  if (name == "front") {
    (void)framekit::window_show(w);
    return answer(inv, framekit::window_set_focus(w));
  }
  if (name == "framed") return answer(inv, framekit::window_set_decorations(w, true));
  if (name == "frameless") return answer(inv, framekit::window_set_decorations(w, false));
  if (name == "maximize") return answer(inv, framekit::window_maximize(w));
  if (name == "fullscreen") return answer(inv, framekit::window_set_fullscreen(w, true));
  reject(inv, "velto_window_ctl: unknown op");
}

}  // namespace velto
