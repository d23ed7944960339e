// `sanitize_next` on any text: the path it gives begins with exactly one "/" even once a
// URL parser has dropped tabs and line breaks, so that no browser reads a host in it; and
// a path that is already clean comes back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.hpp"
#include "shared_signin/next_url.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& out) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  output: %s\n", what, static_cast<int>(input.size()),
               input.data(), out.c_str());
  std::abort();
}

bool dropped_by_parser(char c) { return c == '\t' || c == '\n' || c == '\r'; }
bool slash_like(char c) { return c == '/' || c == '\\'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string out = velto::signin::sanitize_next(input);

  std::string cleaned;
  for (const char c : out) {
    if (!dropped_by_parser(c)) cleaned += c;
  }
  if (cleaned.empty() || cleaned[0] != '/') fail("no leading /", input, out);
  if (cleaned.size() > 1 && slash_like(cleaned[1])) fail("a second leading slash", input, out);

  const bool clean_path = input.size() > 1 && input[0] == '/' && !slash_like(input[1]) &&
                          !dropped_by_parser(input[1]) &&
                          input.find("://") == std::string_view::npos &&
                          platform::trim_white_space(input) == input;
  if (clean_path && out != input) fail("a clean path changed", input, out);
  return 0;
}
