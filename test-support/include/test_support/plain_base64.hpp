#pragma once

// The installer's base64 rules read one byte at a time, to hold the block-wise decoder
// to: blanks skipped, the first "=" ends the data, any other byte outside the alphabet
// refused, leftover bits dropped.

#include <optional>
#include <string>
#include <string_view>

namespace velto::test {

inline std::optional<std::string> plain_base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

}  // namespace velto::test
