// The URL parser on any text: no crash, and an address it accepts reads back, from its own
// href, as the same address.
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
  return 0;
}
