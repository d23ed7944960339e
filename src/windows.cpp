#include "windows.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "launch_limits.hpp"
#include "page_script.hpp"
#include "platform/proc.hpp"
#include "platform/url.hpp"
#include "router.hpp"
#include "window_ctl.hpp"

namespace velto {
namespace {

constexpr std::size_t kMaxLabel = 48;
constexpr const char* kDefaultLabel = "velto-game";
constexpr const char* kDefaultTitle = "ولتو";
constexpr std::string_view kMainLabel = "main";

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The texts with which one command refuses an address; the check itself is shared.
struct HostCheckTexts {
  const char* no_panel_address;
  const char* bad_address;
  const char* foreign_host;
};

// The address in its written-back form, or the command's refusal text.
std::expected<std::string, std::string> app_host_address(std::string_view url,
                                                         const HostCheckTexts& texts) {
  std::string address;
  switch (check_app_host(url, app_host(), &address)) {
    case HostCheck::no_panel_address:
      return std::unexpected(texts.no_panel_address);
    case HostCheck::bad_address:
      return std::unexpected(texts.bad_address);
    case HostCheck::foreign_host:
      return std::unexpected(texts.foreign_host);
    case HostCheck::ok:
      break;
  }
  return address;
}

std::mutex g_build_mutex;  // held by a task from its label look-up to its build

std::size_t secondary_window_count(const std::vector<std::string>& labels) {
  return labels.size() - static_cast<std::size_t>(std::ranges::count(labels, kMainLabel));
}

}  // namespace

std::string secondary_window_label(std::optional<std::string_view> label) {
  std::string kept;
  if (label) {
    // Bytes of multi-byte characters are never ASCII, so dropping byte by byte
    // drops every non-ASCII character whole.
    for (char c : *label) {
      if (kept.size() == kMaxLabel) break;
      if (label_char(c)) kept += c;
    }
  }
  return kept.empty() ? kDefaultLabel : kept;
}

framekit::LogicalSize secondary_window_size(std::optional<double> width,
                                            std::optional<double> height) {
  return clamp_requested_size(width, height, {480, 360}, {7680, 4320});
}

HostCheck check_app_host(std::string_view url, const std::optional<AppHost>& host,
                         std::string* parsed) {
  if (!host) return HostCheck::no_panel_address;
  const auto u = platform::url_parse(url);
  if (!u) return HostCheck::bad_address;
  if (!host->admits(*u)) return HostCheck::foreign_host;
  if (parsed) *parsed = u->href();
  return HostCheck::ok;
}

void velto_open_window(framekit::Invocation& inv) {
  const auto url = framekit::shell_arg_string(inv, "url");
  if (!url) return reject(inv, url.error());
  const auto width = framekit::shell_arg_opt_number(inv, "width");
  if (!width) return reject(inv, width.error());
  const auto height = framekit::shell_arg_opt_number(inv, "height");
  if (!height) return reject(inv, height.error());
  const auto label = framekit::shell_arg_opt_string(inv, "label");
  if (!label) return reject(inv, label.error());
  const auto title = framekit::shell_arg_opt_string(inv, "title");
  if (!title) return reject(inv, title.error());

  const auto address = app_host_address(
      url->get(), {"velto_open_window: no panel address", "velto_open_window: bad address",
                   "velto_open_window: foreign host refused"});
  if (!address) return reject(inv, address.error());

  const framekit::WindowHandle window{secondary_window_label(*label)};
  // Tasks run side by side: one look-up-and-build at a time keeps two of them from
  // both passing the cap.
  std::lock_guard build_lock(g_build_mutex);
  const auto labels = framekit::shell_window_labels();
  if (std::ranges::count(labels, window.label) > 0) {
    (void)framekit::window_show(window);
    (void)framekit::window_set_focus(window);
    return reply_null(inv);
  }
  // A window built under this label would pass every test meant for the main window.
  if (window.label == kMainLabel) return reject(inv, "velto_open_window: no main window");
  if (secondary_window_count(labels) >= kMaxSecondaryWindows) {
    return reject(inv, "velto_open_window: too many windows");
  }

  framekit::WindowOptions options;
  options.label = window.label;
  options.open = framekit::RemoteAddress{*address};
  options.title = title->value_or(kDefaultTitle);
  options.inner_size = secondary_window_size(*width, *height);
  options.initialization_script =
      initialization_script(panel_prelude_secondary(app_host()->start_address()));
  const auto built = framekit::shell_build_webview_window(options);
  if (!built) return reject(inv, framekit::shell_error_text(built.error()));
  (void)framekit::window_set_focus(*built);
  reply_null(inv);
}

void velto_open_app_window(framekit::Invocation& inv) {
  const auto url = framekit::shell_arg_string(inv, "url");
  if (!url) return reject(inv, url.error());
  const auto address = app_host_address(url->get(), {"velto_open_app_window: no panel address",
                                                     "bad address", "foreign host refused"});
  if (!address) return reject(inv, address.error());
  // Each copy may start copies of its own, so even a small rate must stay bounded.
  if (!copy_limiter().try_admit()) return reject(inv, "too soon for another copy");
  const auto exe = platform::env_current_exe();
  if (!exe) return reject(inv, platform::io_error_text(exe.error()));
  const auto started = platform::process_spawn({.program = *exe, .args = {*address}});
  if (!started) return reject(inv, platform::io_error_text(started.error()));
  reply_null(inv);
}

}  // namespace velto
