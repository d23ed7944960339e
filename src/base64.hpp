// The decoder of installer chunks: the standard alphabet, blanks skipped, the first "="
// ending the data, and every other byte refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// The bytes that `data` stands for; none when it holds a byte outside the alphabet and
/// the four blanks (tab, line feed, carriage return, space) before its first "=". Bits
/// left over at the end are dropped; the number of symbols is not checked.
std::optional<std::string> base64_decode(std::string_view data);

}  // namespace velto
