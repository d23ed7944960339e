// The sign-out watchers: when the signed-out marker rises above what this process has
// answered, the main window drops its web session and shows the start address again.
#pragma once

#include <chrono>
#include <string>

#include "framekit/shell.hpp"

namespace velto::signin {

/// Answers a raised marker (clears the window's web data, then navigates it to
/// `start_address`). Whether to go on watching: false once the window is gone or a
/// navigation failed. On the main thread the navigation waits for the clearing's
/// completion and is not waited for itself.
bool check_signed_out_elsewhere(const framekit::WindowHandle& window,
                                const std::string& start_address);

/// The main window's event handler: checks when the window gains the input focus.
void on_main_window_event(const framekit::WindowHandle& window, const std::string& start_address,
                          const framekit::WindowEvent& event);

/// The watcher thread's body: a check every 1.5 s until one gives false.
void watch_signed_out(framekit::WindowHandle window, std::string start_address);

/// How often the watcher thread checks.
std::chrono::milliseconds watch_interval();

/// Starts the detached watcher thread; a thread that cannot start is fatal.
void start_signout_watcher(const framekit::WindowHandle& window, const std::string& start_address);

}  // namespace velto::signin
