#include "web_hooks.hpp"

#include <webkit2/webkit2.h>

#include "platform/url.hpp"

namespace velto {
namespace {

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               gpointer data) {
  const auto* trusted_host = static_cast<const std::optional<std::string>*>(data);
  const char* uri = webkit_web_view_get_uri(webview);
  const std::optional<std::string_view> page =
      uri ? std::optional<std::string_view>(uri) : std::nullopt;
  if (permission_allowed(permission_kind_of(G_TYPE_FROM_INSTANCE(request)), page, *trusted_host)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void free_permission_request_data(gpointer data, GClosure*) {
  delete static_cast<std::optional<std::string>*>(data);
}

}  // namespace

PermissionKind permission_kind_of(GType request_type) {
  if (g_type_is_a(request_type, webkit_geolocation_permission_request_get_type())) {
    return PermissionKind::location;
  }
  if (g_type_is_a(request_type, webkit_user_media_permission_request_get_type())) {
    return PermissionKind::user_media;
  }
  return PermissionKind::other;
}

bool permission_allowed(PermissionKind kind, std::optional<std::string_view> page_address,
                        const std::optional<std::string>& trusted_host) {
  if (!page_address) return false;
  const auto page = platform::url_parse(*page_address);
  if (!page) return false;
  const auto host = platform::url_host(*page);
  if (!host || !trusted_host || *host != *trusted_host) return false;
  return kind == PermissionKind::location || kind == PermissionKind::user_media;
}

void enable_media_capture(WebKitWebView* webview) {
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

void connect_permission_handler(WebKitWebView* webview, std::optional<std::string> trusted_host) {
  g_signal_connect_data(webview, "permission-request", G_CALLBACK(on_permission_request),
                        new std::optional<std::string>(std::move(trusted_host)),
                        free_permission_request_data, GConnectFlags(0));
}

}  // namespace velto
