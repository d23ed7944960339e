#include "setup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "context/settings.hpp"
#include "download_slot.hpp"
#include "framekit/state.hpp"
#include "page_script.hpp"
#include "platform/env.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "shared_signin/signin_log.hpp"
#include "signin/handoff.hpp"
#include "signin/watchers.hpp"
#include "web_hooks.hpp"

namespace velto {
namespace {

bool begins_http(std::string_view address) { return address.starts_with("http"); }

}  // namespace

std::string boot_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = platform::env_var(name);
    if (!value) continue;
    const std::string_view piece = std::string_view(*value).substr(0, value->find_first_of("_.-@"));
    auto lowered = platform::full_lower(piece);
    if (lowered.size() == 2) return lowered;
  }
  return {};
}

std::optional<std::string> trusted_host_of(std::string_view start_address) {
  if (!begins_http(start_address)) return std::nullopt;
  const auto parsed = platform::url_parse(start_address);
  if (!parsed) return std::nullopt;
  return platform::url_host(*parsed);
}

framekit::WindowOptions main_window_options(const SetupInput& input,
                                            const framekit::RemoteAddress* remote,
                                            std::string_view language) {
  framekit::WindowOptions options;
  options.label = "main";
  if (remote) {
    options.open = *remote;
  } else {
    options.open = framekit::LocalPage{"index.html"};
  }
  options.title = input.title;
  options.inner_size = {1280, 800};
  options.min_inner_size = framekit::LogicalSize{480, 360};
  options.maximized = true;
  options.visible = true;
  options.initialization_script =
      initialization_script(panel_prelude_main(input.start_address, language));
  return options;
}

std::vector<std::string> test_certificate_hosts() {
  std::vector<std::string> hosts{"localhost", "127.0.0.1"};
  for (const auto host : {settings::app_host, settings::secondary_ecosystem_host}) {
    const auto parsed = platform::url_parse("https://" + std::string(host) + "/");
    if (!parsed || !parsed->host) continue;
    if (std::find(hosts.begin(), hosts.end(), *parsed->host) == hosts.end()) {
      hosts.push_back(*parsed->host);
    }
  }
  return hosts;
}

framekit::ShellResult<void> setup_shell(const SetupInput& input) {
  framekit::shell_manage_state(std::make_shared<DownloadSlot>());

  std::string main_window_address = input.start_address;
  if (!signin::shared_signin_enabled()) {
    signin::signin_log("start: off");
  } else if (auto session = signin::start_handoff(input.start_address)) {
    main_window_address = std::move(*session);
  }

  std::optional<framekit::RemoteAddress> remote;
  if (begins_http(main_window_address)) {
    const auto parsed = platform::url_parse(main_window_address);
    if (!parsed) {
      std::fprintf(stderr, "invalid start address: %s\n", parsed.error().what.c_str());
      std::abort();
    }
    remote = framekit::RemoteAddress{parsed->href()};
  }

  const auto window = framekit::shell_build_webview_window(
      main_window_options(input, remote ? &*remote : nullptr, boot_language()));
  if (!window) return std::unexpected(window.error());

  const framekit::WebviewHandle webview{window->label};
  (void)framekit::webview_with_platform_view(webview, enable_media_capture);
  if (begins_http(input.start_address)) {
    (void)framekit::webview_with_platform_view(
        webview, [host = trusted_host_of(input.start_address)](WebKitWebView* view) {
          connect_permission_handler(view, host);
        });
  }

  if (signin::shared_signin_enabled()) {
    (void)framekit::window_on_event(
        *window, [window = *window, start = input.start_address](const framekit::WindowEvent& e) {
          signin::on_main_window_event(window, start, e);
        });
    signin::start_signout_watcher(*window, input.start_address);
  }
  return {};
}

}  // namespace velto
