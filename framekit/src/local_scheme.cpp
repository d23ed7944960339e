// The local origin, framekit://localhost/PATH: the embedded assets, served from memory.
#include <string>
#include <string_view>

#include "framekit/assets.hpp"
#include "shell_core.hpp"

namespace framekit::internal {
namespace {

std::string_view mime_type(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".wasm", "application/wasm"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"},    {".txt", "text/plain"},
  };
  for (const Type& type : kTypes) {
    if (path.ends_with(type.extension)) return type.mime;
  }
  return "application/octet-stream";
}

}  // namespace

void handle_local_request(WebKitURISchemeRequest* request, void*) {
  ShellCore* core = shell_core();
  g_autoptr(GUri) uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  // Only the one local origin is served; a page on any other host of the scheme would
  // be an origin the access list does not know.
  if (!core || !host || std::string_view(host) != "localhost") {
    finish_request(request, 404, "not found", "text/plain");
    return;
  }
  g_autofree char* path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
  const std::string asked = path ? path : "";

  auto served = serve_local_asset(core->context.assets, asked);
  if (!served) {
    finish_request(request, 404, served.error().text(), "text/plain");
    return;
  }
  const std::string_view mime = mime_type(served->path);
  finish_request(request, 200, std::move(served->bytes), mime);
}

}  // namespace framekit::internal
