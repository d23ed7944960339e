#include "base64.hpp"

#include <sys/mman.h>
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
