#include "shared_signin/next_url.hpp"

#include "platform/text.hpp"
#include "shared_signin/net.hpp"

namespace velto::signin {

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string sanitize_next(std::string_view text) {
  std::string_view rest = platform::trim_white_space(text);
  // Dropping everything up to the first "://" puts any host first, where the next
  // step cuts it off.
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
  }
  const auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  rest.remove_prefix(start);
  std::string path;
  if (rest.front() != '/') path = "/";
  path += rest;
  // "//host/..." would be read by a browser as another host. So would "/\\host" and
  // "/<tab>/host": the URL parser takes a backslash for a slash and drops tabs and
  // line breaks. The whole leading run of these becomes one "/".
  const auto rest_start = path.find_first_not_of("/\\\t\n\r");
  if (rest_start == std::string::npos) return "/";
  path.replace(0, rest_start, "/");
  return path;
}

std::optional<std::string> session_url(const SigninHttpClient& client, std::string_view ticket,
                                       std::string_view next_path) {
  // Without a base the address would be relative, and the window would resolve it
  // against whatever page it shows.
  if (client.base_url().empty()) return std::nullopt;
  std::string url = client.base_url();
  url += "/api/sso/session?ticket=";
  url += percent_encode_component(ticket);
  url += "&next=";
  url += percent_encode_component(next_path);
  return url;
}

}  // namespace velto::signin
