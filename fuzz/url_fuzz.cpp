// The URL parser on any text: no crash; an address it accepts reads back, from its own
// href, as the same address; and the host of a special address, which the host checks
// compare as text, is in its one written form: lower-case ASCII without a forbidden code
// point, that domain-to-ASCII leaves as it is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& href,
                       const std::string& again) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %s\n  again: %s\n", what,
               static_cast<int>(input.size()), input.data(), href.c_str(), again.c_str());
  std::abort();
}

bool special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// A serialised domain or IPv4 host; an IPv6 one is in brackets and left to the round trip.
bool written_form(const std::string& host) {
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || (c >= 'A' && c <= 'Z')) return false;
    if (std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = platform::url_parse(input);
  if (!url) return 0;
  const std::string href = url->href();
  (void)url->host_and_port();
  const auto again = platform::url_parse(href);
  if (!again) fail("the href does not parse", input, href, again.error().what);
  const std::string second = again->href();
  if (second != href) fail("the href changes when parsed again", input, href, second);
  if (again->scheme != url->scheme || again->host != url->host || again->port != url->port ||
      again->path != url->path || again->query != url->query || again->fragment != url->fragment ||
      again->username != url->username || again->password != url->password ||
      again->opaque_path != url->opaque_path) {
    fail("the parts change when the href is parsed again", input, href, second);
  }
  if (special(url->scheme) && url->host && !url->host->empty() && url->host->front() != '[') {
    if (!written_form(*url->host)) fail("a special host not in its written form", input, href, "");
    const auto ascii = platform::url_domain_to_ascii(*url->host);
    if (!ascii || *ascii != *url->host) {
      fail("domain-to-ASCII changes a parsed host", input, href, ascii.value_or("(refused)"));
    }
  }
  return 0;
}
