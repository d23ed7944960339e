// The decoder of installer chunks: the standard alphabet, blanks skipped, the first "="
// ending the data, and every other byte refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// The bytes that `data` stands for; none when it holds a byte outside the alphabet and
/// the four blanks (tab, line feed, carriage return, space) before its first "=". Bits
/// left over at the end are dropped; the number of symbols is not checked.
std::optional<std::string> base64_decode(std::string_view data);

/// The room that decoding `size` bytes of text needs: three bytes for every four, and
/// three to spare.
constexpr std::size_t base64_decoded_room(std::size_t size) { return size / 4 * 3 + 3; }

/// The same decoding into `out`, which has `base64_decoded_room(data.size())` bytes; gives
/// the number of bytes written.
std::optional<std::size_t> base64_decode_into(std::string_view data, char* out);

}  // namespace velto
