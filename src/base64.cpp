#include "base64.hpp"

#include <sys/mman.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace velto {
namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14; older systems refuse it, which is harmless
#endif

constexpr std::uint8_t kSkip = 0x40;
constexpr std::uint8_t kEnd = 0x41;
constexpr std::uint8_t kBad = 0xff;
constexpr std::uint32_t kNotSymbol = 0x80000000u;

constexpr std::array<std::uint8_t, 256> symbol_values() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kBad);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  for (const char c : {'\t', '\n', '\r', ' '}) table[static_cast<unsigned char>(c)] = kSkip;
  table['='] = kEnd;
  return table;
}

constexpr auto kValues = symbol_values();

// One table a place in a group of four symbols: the symbol's bits already shifted to where
// they go in the group's 24 bits, and a high flag for anything that is not a symbol, so
// that one test of the four values joined tells a plain group from one to take slowly.
constexpr std::array<std::uint32_t, 256> placed(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = kValues[c] < 64 ? std::uint32_t{kValues[c]} << shift : kNotSymbol;
  }
  return table;
}

constexpr auto kPlace0 = placed(18);
constexpr auto kPlace1 = placed(12);
constexpr auto kPlace2 = placed(6);
constexpr auto kPlace3 = placed(0);

// The group's three bytes, stored as one 32-bit word whose fourth byte the next group (or
// the end of the output) overwrites. There is always room: a group taken here lies wholly
// in the text, and the output is reserved with three bytes to spare.
inline void store_group(char* out, std::uint32_t group) {
  std::uint32_t word = group << 8;
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(out, &word, 4);
}

// A large output is fresh memory from the system: its pages are mapped in one call, which
// costs far less than a fault for each page as the decoder first writes it. Only a hint:
// a system without the call faults the pages in as usual.
void prefault(char* buffer, std::size_t size) {
  constexpr std::size_t kLarge = 1 << 20;
  if (size < kLarge) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(buffer) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i byte_mask(__m256i text, char value) {
  return _mm256_cmpeq_epi8(text, _mm256_set1_epi8(value));
}

// Signed compares: a byte from 0x80 up is below every range.
__attribute__((target("avx2"))) inline __m256i range_mask(__m256i text, char low, char high) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(text, _mm256_set1_epi8(static_cast<char>(low - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), text));
}

__attribute__((target("avx2"))) inline __m256i shift_for(__m256i mask, char symbol, int value) {
  return _mm256_and_si256(mask, _mm256_set1_epi8(static_cast<char>(value - symbol)));
}

// Thirty-two symbols at a time, while every byte of a block is one of the alphabet: the
// ranges compared at once give each byte its value, and two multiply-adds and a shuffle
// pack four values into three bytes. Each block stores 32 bytes of which 24 count, so it
// runs only while 48 bytes of text are left: the output, at most three quarters of the
// text read, then has room for them; the caller takes what is left.
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char* in,
                                                               std::size_t size, char*& out) {
  const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  std::size_t i = 0;
  char* o = out;
  while (i + 48 <= size) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i upper = range_mask(text, 'A', 'Z');
    const __m256i lower = range_mask(text, 'a', 'z');
    const __m256i digit = range_mask(text, '0', '9');
    const __m256i plus = byte_mask(text, '+');
    const __m256i slash = byte_mask(text, '/');
    const __m256i symbol = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                           _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
    if (static_cast<std::uint32_t>(_mm256_movemask_epi8(symbol)) != 0xffffffffu) break;
    const __m256i shift = _mm256_or_si256(
        _mm256_or_si256(shift_for(upper, 'A', 0), shift_for(lower, 'a', 26)),
        _mm256_or_si256(shift_for(digit, '0', 52),
                        _mm256_or_si256(shift_for(plus, '+', 62), shift_for(slash, '/', 63))));
    const __m256i values = _mm256_add_epi8(text, shift);
    const __m256i pairs = _mm256_maddubs_epi16(values, pack_pairs);
    const __m256i quads = _mm256_madd_epi16(pairs, pack_quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
    o += 24;
    i += 32;
  }
  out = o;
  return i;
}

bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();  // may run before the library's own set-up
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

std::optional<std::size_t> base64_decode_into(std::string_view data, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  char* o = out;
  std::size_t i = 0;
  std::uint32_t pending = 0;
  int pending_bits = 0;
  for (;;) {
    // Aligned on a group: take four symbols at a time until something else turns up.
    if (pending_bits == 0) {
#if defined(__x86_64__)
      if (i + 48 <= size && has_avx2()) i += decode_blocks_avx2(in + i, size - i, o);
#endif
      while (i + 8 <= size) {
        const std::uint32_t first =
            kPlace0[in[i]] | kPlace1[in[i + 1]] | kPlace2[in[i + 2]] | kPlace3[in[i + 3]];
        const std::uint32_t second =
            kPlace0[in[i + 4]] | kPlace1[in[i + 5]] | kPlace2[in[i + 6]] | kPlace3[in[i + 7]];
        if ((first | second) & kNotSymbol) break;
        store_group(o, first);
        store_group(o + 3, second);
        o += 6;
        i += 8;
      }
      while (i + 4 <= size) {
        const std::uint32_t group =
            kPlace0[in[i]] | kPlace1[in[i + 1]] | kPlace2[in[i + 2]] | kPlace3[in[i + 3]];
        if (group & kNotSymbol) break;
        store_group(o, group);
        o += 3;
        i += 4;
      }
    }
    if (i >= size) break;
    const std::uint8_t value = kValues[in[i++]];
    if (value < 64) {
      pending = (pending << 6) | value;
      pending_bits += 6;
      if (pending_bits >= 8) {
        pending_bits -= 8;
        *o++ = static_cast<char>(pending >> pending_bits);
        pending &= (1u << pending_bits) - 1;
      }
    } else if (value == kEnd) {
      break;
    } else if (value != kSkip) {
      return std::nullopt;
    }
  }
  return static_cast<std::size_t>(o - out);
}

std::optional<std::string> base64_decode(std::string_view data) {
  std::optional<std::size_t> size;
  std::string out;
  // Reserved once, for the most that the text can give.
  out.resize_and_overwrite(base64_decoded_room(data.size()), [&](char* buffer, std::size_t room) {
    prefault(buffer, room);
    size = base64_decode_into(data, buffer);
    return size.value_or(0);
  });
  if (!size) return std::nullopt;
  return out;
}

}  // namespace velto
