// The main window's two web-view hooks: media capture on, and permission requests
// answered by the page's host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace velto {

enum class PermissionKind { location, user_media, other };

/// Whether a request of `kind` from a page at `page_address` is granted: only
/// location and camera-and-microphone requests, only on the trusted host.
bool permission_allowed(PermissionKind kind, std::optional<std::string_view> page_address,
                        const std::optional<std::string>& trusted_host);

/// Switches WebRTC and media streams on in the web view's settings.
void enable_media_capture(WebKitWebView* webview);

/// Answers every permission request of the web view by `permission_allowed`.
void connect_permission_handler(WebKitWebView* webview, std::optional<std::string> trusted_host);

}  // namespace velto
