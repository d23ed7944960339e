// Patterns over the addresses of remote pages: the subset of URL patterns in
// constructor-string form that the access list uses.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace framekit {

struct PatternError {
  std::string what;
};

/// Compiled from "SCHEME://HOST[:PORT][/][*]" where HOST is an exact host or "*."
/// followed by a domain. The scheme must be equal; an exact host must be equal after
/// the URL parser's normalisation; "*.DOMAIN" matches hosts at any depth below DOMAIN
/// and never DOMAIN itself; the port must be equal, a pattern without one meaning the
/// scheme's default port. Path, query, fragment and credentials are unrestricted.
/// Anything the subset cannot express exactly (credentials, other paths, named
/// groups, wildcards elsewhere) is refused when compiling rather than approximated.
class RemoteOriginPattern {
 public:
  static std::expected<RemoteOriginPattern, PatternError> compile(std::string_view text);

  /// Matches an address already parsed by platform::url_parse.
  bool matches(const platform::Url& address) const;
  /// Parses the address first; one that does not parse matches nothing.
  bool matches(std::string_view address) const;

  /// The text the pattern was compiled from.
  const std::string& text() const { return text_; }

 private:
  RemoteOriginPattern() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;  // the exact host, or the domain under "*."
  bool any_subdomain_ = false;
  std::optional<std::uint16_t> port_;  // none: the scheme's default, as the parser stores it
};

}  // namespace framekit
