// WHATWG URL parsing, absolute addresses only (never against a base).
//
// The host checks of this program must read an address exactly as the web engine
// reads it, so this follows the URL Standard's basic URL parser rather than RFC 3986.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as the standard serialises it
  std::string password;
  std::optional<std::string> host;    // serialised host ("[::1]" for IPv6); none for e.g. "mailto:"
  std::optional<std::uint16_t> port;  // absent when none was given or it is the scheme's default
  std::string path;                   // serialised path ("/a/b", or the opaque path)
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  /// The href: the whole serialisation.
  std::string href() const;
  /// host plus ":port" when a port is present (the "host" getter of the standard).
  std::string host_and_port() const;
};

struct UrlError {
  std::string what;  // a short reason, for diagnostics only
};

/// Parses an absolute address by the URL Standard; failure when the standard fails.
std::expected<Url, UrlError> url_parse(std::string_view input);

/// The parsed host as text, or none.
std::optional<std::string> url_host(const Url& url);

/// The default port of a special scheme ("https" gives 443), or none.
std::optional<std::uint16_t> url_default_port(std::string_view scheme);

/// Domain to ASCII with UTS #46 processing as the URL Standard applies it
/// (beStrict false); none on failure. Exposed for tests and host checks.
std::optional<std::string> url_domain_to_ascii(std::string_view domain);

}  // namespace platform
