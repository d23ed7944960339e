// What the shell's own plugins need of the shell core. Main thread only.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "framekit/app_context.hpp"
#include "framekit/invoke.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace framekit::internal {

/// One web-view window the shell has built.
struct WindowRecord {
  std::string label;
  GtkWindow* window = nullptr;       // borrowed; valid while the record exists
  WebKitWebView* webview = nullptr;  // borrowed; the window's one web view
};

/// The record for a label, or null. Records go away when their window is destroyed.
WindowRecord* find_window(std::string_view label);
/// Every open window, in the order they were built.
std::vector<WindowRecord*> all_windows();
/// The window a plugin command acts on: the one its optional "label" argument names,
/// else the caller's. The error is the text to reject with.
std::expected<const WindowRecord*, std::string> plugin_target(const Invocation& inv);

/// The context the shell was built with.
const AppContext& app_context();

}  // namespace framekit::internal

namespace framekit::plugins {

// Each handles "plugin:NAME|COMMAND" for its NAME, on the main thread, after the
// access check has passed. It answers `inv` and returns true, or returns false for a
// command it does not have (the shell then answers "Command {} not found").
bool app_command(std::string_view command, Invocation& inv);
bool event_command(std::string_view command, Invocation& inv);
bool window_command(std::string_view command, Invocation& inv);
bool webview_command(std::string_view command, Invocation& inv);

}  // namespace framekit::plugins
