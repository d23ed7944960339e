// The main window's two web-view hooks: media capture on, and permission requests
// answered by the page's host.
#pragma once

#include <glib-object.h>

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace velto {

enum class PermissionKind { location, user_media, other };

/// The kind of a WebKit permission request by its instance type (or a type derived
/// from one of the two that may be granted); every other type is `other`.
PermissionKind permission_kind_of(GType request_type);

/// Whether a request of `kind` from a page at `page_address` is granted: only
/// location and camera-and-microphone requests, only on the trusted host.
bool permission_allowed(PermissionKind kind, std::optional<std::string_view> page_address,
                        const std::optional<std::string>& trusted_host);

/// Switches WebRTC and media streams on in the web view's settings.
void enable_media_capture(WebKitWebView* webview);

/// Answers every permission request of the web view by `permission_allowed`.
void connect_permission_handler(WebKitWebView* webview, std::optional<std::string> trusted_host);

}  // namespace velto
