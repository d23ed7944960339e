#include "framekit/origin_pattern.hpp"

#include <algorithm>
#include <charconv>

#include "platform/text.hpp"

namespace framekit {
namespace {

PatternError error(std::string_view text, std::string_view why) {
  return PatternError{"origin pattern \"" + std::string(text) + "\": " + std::string(why)};
}

bool is_scheme(std::string_view s) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return !s.empty() && alpha(s[0]) && std::ranges::all_of(s, [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// The host as the URL parser stores it for this scheme, so that the comparison at
// match time is between two values of the same form.
std::optional<std::string> canonical_host(const std::string& scheme, std::string_view host) {
  const auto url = platform::url_parse(scheme + "://" + std::string(host) + "/");
  if (!url || !url->username.empty() || !url->password.empty() || url->port || url->path != "/" ||
      url->query || url->fragment) {
    return std::nullopt;
  }
  auto parsed = platform::url_host(*url);
  if (!parsed || parsed->empty()) return std::nullopt;
  return parsed;
}

}  // namespace

std::expected<RemoteOriginPattern, PatternError> RemoteOriginPattern::compile(
    std::string_view text) {
  RemoteOriginPattern p;
  p.text_ = std::string(text);

  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || !is_scheme(text.substr(0, sep))) {
    return std::unexpected(error(text, "expected SCHEME://HOST"));
  }
  p.scheme_ = platform::ascii_lower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);

  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // Credentials, escapes and the pattern syntax's groups have no exact meaning in this
  // subset; refusing them keeps a pattern from admitting more than its text says.
  if (authority.find_first_of("@\\%(){}+") != std::string_view::npos) {
    return std::unexpected(error(text, "unsupported character in host"));
  }

  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.find(']');
  const std::size_t colon =
      authority.find(':', bracket == std::string_view::npos ? 0 : bracket + 1);
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::unexpected(error(text, "bad port"));
    }
    unsigned value = 0;
    std::from_chars(port.data(), port.data() + port.size(), value);
    if (value > 65535) return std::unexpected(error(text, "bad port"));
    // The parser drops a port equal to the scheme's default, so the pattern does too.
    if (value != platform::url_default_port(p.scheme_)) p.port_ = static_cast<std::uint16_t>(value);
  }

  if (host.starts_with("*.")) {
    p.any_subdomain_ = true;
    host.remove_prefix(2);
  }
  if (host.find('*') != std::string_view::npos) {
    return std::unexpected(error(text, "a wildcard is allowed only as a leading \"*.\""));
  }
  auto canonical = canonical_host(p.scheme_, host);
  if (!canonical) return std::unexpected(error(text, "bad host"));
  p.host_ = std::move(*canonical);

  // Path, query and fragment: left out, empty, "/" or "/*" for the path, "*" for the
  // others, all of which mean unrestricted.
  const std::size_t hash = rest.find('#');
  std::string_view fragment = hash == std::string_view::npos ? "" : rest.substr(hash + 1);
  rest = rest.substr(0, hash);
  const std::size_t question = rest.find('?');
  std::string_view search = question == std::string_view::npos ? "" : rest.substr(question + 1);
  std::string_view pathname = rest.substr(0, question);
  if (!(pathname.empty() || pathname == "/" || pathname == "/*") ||
      !(search.empty() || search == "*") || !(fragment.empty() || fragment == "*")) {
    return std::unexpected(error(text, "only an unrestricted path, query and fragment"));
  }
  return p;
}

bool RemoteOriginPattern::matches(const platform::Url& address) const {
  if (address.scheme != scheme_ || address.port != port_) return false;
  const auto host = platform::url_host(address);
  if (!host) return false;
  if (!any_subdomain_) return *host == host_;
  // At least one character before the dot: the domain itself is not below itself.
  return host->size() > host_.size() + 1 && host->ends_with(host_) &&
         (*host)[host->size() - host_.size() - 1] == '.';
}

bool RemoteOriginPattern::matches(std::string_view address) const {
  const auto url = platform::url_parse(address);
  return url && matches(*url);
}

}  // namespace framekit
