#include "signin/watchers.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "framekit/dispatch.hpp"
#include "platform/url.hpp"
#include "shared_signin/marker.hpp"
#include "shared_signin/signin_dir.hpp"
#include "shared_signin/signin_log.hpp"
#include "signin/handoff.hpp"

namespace velto::signin {

std::chrono::milliseconds watch_interval() { return std::chrono::milliseconds(1500); }

bool check_signed_out_elsewhere(const framekit::WindowHandle& window,
                                const std::string& start_address) {
  const framekit::WebviewHandle webview{window.label};
  const std::int64_t marker = read_signed_out_at(signin_dir());
  // The comparison and the exchange are two steps: two checks at one moment may both
  // answer the same marker, which only clears and navigates twice.
  if (marker > last_signed_out_at().load()) {
    (void)last_signed_out_at().exchange(marker);
    signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    std::optional<std::string> href;
    if (const auto parsed = platform::url_parse(start_address)) href = parsed->href();
    if (framekit::on_main_thread()) {
      // The clearing finishes on the event loop, which this thread runs: navigate in
      // its completion, so that no old cookie goes along.
      framekit::webview_clear_browsing_data(webview, [webview, href](auto) {
        if (href) (void)framekit::webview_navigate(webview, *href);
      });
      if (href) return true;
    } else {
      // This thread holds no lock, so it may wait for the main thread.
      (void)framekit::webview_clear_browsing_data(webview);
      if (href) return framekit::webview_navigate(webview, *href).has_value();
    }
  }
  return framekit::webview_url(webview).has_value();
}

void on_main_window_event(const framekit::WindowHandle& window, const std::string& start_address,
                          const framekit::WindowEvent& event) {
  if (event.kind == framekit::WindowEvent::Kind::focused && event.value) {
    (void)check_signed_out_elsewhere(window, start_address);
  }
}

void watch_signed_out(framekit::WindowHandle window, std::string start_address) {
  do {
    std::this_thread::sleep_for(watch_interval());
  } while (check_signed_out_elsewhere(window, start_address));
}

void start_signout_watcher(const framekit::WindowHandle& window, const std::string& start_address) {
  try {
    std::thread(watch_signed_out, window, start_address).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace velto::signin
