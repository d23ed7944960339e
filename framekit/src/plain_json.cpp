#include "plain_json.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace framekit::internal {
namespace {

// Bytes that end a plain string's run: the closing quote, an escape, a control character.
constexpr std::array<bool, 256> kStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Whether any byte of the word is below 0x20, a quote or a backslash: the usual tests for
// a zero byte and for a byte below n, on the word and on the word turned by the two bytes.
bool has_stop(std::uint64_t word) {
  const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighBits; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (i_ < text_.size() &&
           (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n' || text_[i_] == '\r')) {
      ++i_;
    }
  }
  bool take(char c) {
    if (i_ >= text_.size() || text_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool at_end() const { return i_ == text_.size(); }

  std::optional<std::string_view> plain_string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = i_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    std::uint64_t high = 0;  // the high bits of every byte passed
#if defined(__SSE2__)
    // Sixteen bytes at a time while none of them is a stop: a byte is below 0x20 when the
    // smaller of it and 0x1f is itself.
    {
      const __m128i below = _mm_set1_epi8(0x1f);
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      __m128i seen = _mm_setzero_si128();
      while (i_ + 16 <= text_.size()) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i_));
        const __m128i stops = _mm_or_si128(
            _mm_cmpeq_epi8(_mm_min_epu8(block, below), block),
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        if (_mm_movemask_epi8(stops) != 0) break;
        seen = _mm_or_si128(seen, block);
        i_ += 16;
      }
      if (_mm_movemask_epi8(seen) != 0) high = kHighBits;
    }
#endif
    // Eight bytes at a time while none of them is a stop.
    while (i_ + 8 <= text_.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i_, 8);
      if (has_stop(word)) break;
      high |= word;
      i_ += 8;
    }
    while (i_ < text_.size() && !kStops[bytes[i_]]) high |= bytes[i_++];
    if (!take('"')) return std::nullopt;  // an escape, a control character or the end
    const std::string_view value = text_.substr(start, i_ - 1 - start);
    if ((high & kHighBits) != 0 && !platform::is_utf8(value)) return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parse_plain_string_object(std::string_view text) {
  Reader reader(text);
  reader.skip_blanks();
  if (!reader.take('{')) return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  reader.skip_blanks();
  if (!reader.take('}')) {
    for (;;) {
      reader.skip_blanks();
      const auto key = reader.plain_string();
      if (!key) return std::nullopt;
      reader.skip_blanks();
      if (!reader.take(':')) return std::nullopt;
      reader.skip_blanks();
      const auto value = reader.plain_string();
      if (!value) return std::nullopt;
      // As the full parser does, a repeated key keeps its last value.
      object[std::string(*key)] = std::string(*value);
      reader.skip_blanks();
      if (reader.take('}')) break;
      if (!reader.take(',')) return std::nullopt;
    }
  }
  reader.skip_blanks();
  if (!reader.at_end()) return std::nullopt;
  return object;
}

}  // namespace framekit::internal
