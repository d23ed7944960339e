// The installer's base64 decoder on any text: it writes no more than the room it asks for,
// and it gives what a plain decoder of the same rules gives (the standard alphabet, the
// four blanks skipped, the first "=" ending the data, any other byte refused, bits left at
// the end dropped).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base64.hpp"
#include "test_support/plain_base64.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past its end is caught.
  const auto text_copy = std::make_unique<char[]>(size == 0 ? 1 : size);
  std::memcpy(text_copy.get(), data, size);
  const std::string_view text(text_copy.get(), size);

  const std::size_t room = velto::base64_decoded_room(size);
  // Exactly the room it reserves, so that a write beyond it is caught.
  const auto out = std::make_unique<char[]>(room);
  const auto written = velto::base64_decode_into(text, out.get());
  const auto expected = velto::test::plain_base64_decode(text);

  if (written.has_value() != expected.has_value()) fail("accepts what the rules refuse", text);
  if (!written) return 0;
  if (*written > room) fail("more output than the room", text);
  if (std::string_view(out.get(), *written) != *expected) fail("output differs", text);
  const auto decoded = velto::base64_decode(text);
  if (!decoded || *decoded != *expected) fail("base64_decode differs from _into", text);
  return 0;
}
