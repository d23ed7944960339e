/*
 * Turns address text into its parts with a state machine over code points, which steps back
 * whenever a character belongs to the next state. Control runs from the scheme through authority,
 * host and port to path, query and fragment, or straight to an opaque path; the states share one
 * buffer, which must be empty when the next part begins. Host text goes to the IPv6 parser, the
 * opaque encoder, or percent-decoding, domain mapping and the IPv4 test. The parts are stored in
 * serialised form, so href only joins them with delimiters. Only the ICU handle lives on between
 * calls.
 */
#include "platform/url.hpp"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/text.hpp"

namespace platform {
namespace {

// Past the last code point; outside the Unicode range so it never equals input.
constexpr char32_t kEof = 0x110000;

std::unexpected<UrlError> fail(std::string what) {
  return std::unexpected(UrlError{std::move(what)});
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t lower_code_point(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
// Expects a character that passed is_ascii_hex; "b" and "B" both give 11.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(lower_code_point(c) - 'a' + 10);
}

// The range test must come first: the cast keeps only the low byte, so U+0123 would otherwise be
// taken for "#" (0x23).
bool is_in(char32_t c, std::string_view chars) {
  return c < 0x80 && chars.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// NUL has its own test because a string_view made from a literal ends at the first NUL and could
// not list it.
bool is_forbidden_host_code_point(char32_t c) { return c == 0 || is_in(c, "\t\n\r #/:<>?@[\\]^|"); }

// Runs on names already percent-decoded, so a "%" still present is refused: "a%25b" decodes to
// "a%b" and fails.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The characters to escape depend on the part being written: "/" is plain in a path, but in user
// info it would end the authority and must become "%2F".
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Each set is the one before it in its chain plus a few ASCII characters; all of them
// hold the C0 controls and everything above "~".
bool is_in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return is_in(c, " \"<>`");
    case EncodeSet::kQuery:
      return is_in(c, " \"#<>");
    case EncodeSet::kSpecialQuery:
      return is_in(c, " \"#<>'");
    case EncodeSet::kPath:
      return is_in(c, " \"#<>?^`{}");
    case EncodeSet::kUserinfo:
      return is_in(c, " \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  std::array<uint8_t, U8_MAX_LENGTH> bytes{};
  int32_t length = 0;
  // Every code point here came from well-formed UTF-8, so it is a scalar value.
  U8_APPEND_UNSAFE(bytes.data(), length, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(length));
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// No set holds "%", so escapes already in the text pass unchanged and are not encoded twice. "%41"
// stays "%41", while "é" becomes "%C3%A9", one escape for each UTF-8 byte.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  // A character outside the set is printable ASCII, because is_in_set answers true for everything
  // else; the cast loses nothing.
  if (!is_in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char byte : bytes) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
}

// A "%" without two hex digits after it is kept, so "%4" and "%zz" come out as they went in. The
// text is decoded once: "%2541" gives "%41", not "A". The result may be bytes that are not UTF-8,
// which url_domain_to_ascii refuses.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Bytes that are not UTF-8 have no single reading; a repair here might not be the engine's.
std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  // The ICU macros index with int32_t, so longer text is refused before the length is narrowed.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  const auto length = static_cast<int32_t>(bytes.size());
  std::u32string out;
  // A code point takes at least one byte, so the byte count is always room enough.
  out.reserve(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return std::nullopt;
    out += static_cast<char32_t>(c);
  }
  return out;
}

// --- Hosts ---------------------------------------------------------------------------------

struct IcuIdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Opened on first use and then shared; C++ makes the initialisation of a local static safe between
// threads. A failed open is not tried again: the pointer stays null and uts46_to_ascii refuses
// each name it is given.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IcuIdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Non-transitional processing keeps "ß" as a letter of its own instead of turning it into
    // "ss", which would name a different host.
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<UIDNA, IcuIdnaCloser>(opened);
  }();
  return idna.get();
}

// ICU always reports hyphen placement and DNS lengths; a host in an address is held to neither.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // The bound keeps the first buffer size, four times the name plus 64, within the int32_t that
  // ICU takes as a capacity.
  if (idna == nullptr || domain.size() > static_cast<size_t>(INT32_MAX / 8)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  // On overflow ICU reports the length it needs, so the second attempt has an exact fit. That
  // leaves no room for a terminator, which ICU treats as a warning and U_FAILURE does not count.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Gives at least one part, so callers may use back() without a test: "" gives one empty part and
// "a." gives "a" and an empty one. The parts are views into the caller's text, which must outlive
// them.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) break;
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool has_ace_label(std::string_view domain) {
  for (std::string_view label : split_on_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--") return true;
  }
  return false;
}

// Saturates well above 2^32: a larger part fails anyway, and text of any length must not wrap.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix goes before the digits are read. "010" is octal 8, "0x" alone has no digits left
  // and counts as 0, and "08" is refused because 8 is not an octal digit. A lone "0" is too short
  // for either prefix and is read as decimal.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  constexpr uint64_t kCap = uint64_t{1} << 40;
  for (char c : text) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // With the value held to 2^40, the next step stays below 2^45, far from the 64-bit limit, and
    // a capped value still exceeds every bound that parse_ipv4 tests.
    value = std::min(value * radix + digit, kCap);
  }
  return value;
}

// A last label that reads as a number makes the whole host an IPv4 address (or a failure),
// so "foo.0x1" cannot be a domain.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  // One dot at the end is passed over, so "1.2.3.4." is judged by its "4". The empty name is not a
  // number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // Each part but the last stands for exactly one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills every byte the earlier parts left: "127.1" is 127.0.0.1.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  // The earlier parts fill the address from the top byte down: "1.2.3" gives 3 + (1 << 24) + (2 <<
  // 16), which is 1.2.0.3.
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

using Ipv6 = std::array<uint16_t, 8>;

// Reads the text between the brackets into eight 16-bit pieces. Pieces that follow a "::" are
// stored right behind it at first and moved to the end once their number is known.
std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  auto at = [&](size_t i) { return i < input.size() ? input[i] : kEof; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // The "::" takes up one piece itself, so `compress` is the index of the first piece after it.
    compress = ++piece;
  }
  while (at(pointer) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A second "::" would leave open how many zeros each one stands for.
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four digits are taken. A fifth is left in place and fails the tests below, which
    // accept only ".", ":" or the end.
    while (length < 4 && is_ascii_hex(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // The hex digits just read were the start of a dotted IPv4 tail.
      if (length == 0) return std::nullopt;
      pointer -= length;
      // The tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      // The engine refuses a tail after four pieces and a "::", where "::" stands for
      // exactly two; a host check must not accept what the engine will not load.
      if (compress && piece == 5) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        std::optional<unsigned> ipv4_piece;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros in the dotted tail
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two decimal numbers share a piece: 127 and then 0 give 127 * 0x100 + 0, or 0x7F00. The
        // piece index therefore moves on only after the second and the fourth number.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // The engine lets one trailing ":" go after a "::" while a piece would still fit.
      if (at(pointer) == kEof && (!compress || piece + 1 >= 8)) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Counts the pieces read after "::" and swaps them to the end, last one first, so zeros fill
    // the gap. For "1::2", compress is 2 and piece is 3: one swap carries address[2] to
    // address[7].
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> compress;
  // Starting at 1 keeps a single zero piece as "0", and the strict comparison below keeps the
  // first of two equally long runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // Inside the address the piece before has already written its ":", so one more completes the
      // "::"; at the start both are still to be written.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Leading zeros are dropped but the last digit is always written: 0x0050 gives "50" and 0
      // gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

std::expected<std::string, UrlError> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return fail("forbidden code point in host");
    percent_encode(out, c, EncodeSet::kC0Control);
  }
  return out;
}

// The serialised host: a domain, "a.b.c.d", "[v6]" or an opaque host.
std::expected<std::string, UrlError> parse_host(std::u32string_view input, bool is_opaque) {
  // Tested before the opaque case, because brackets mean an IPv6 address under every scheme.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("unclosed IPv6 address");
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail("invalid IPv6 address");
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  // Decoding comes before the mapping and its checks, so "ex%61mple.com" gives the same host as
  // "example.com", and the "/" hidden in "a%2Fb" is found and refused.
  const auto ascii = url_domain_to_ascii(percent_decode(to_utf8(input)));
  if (!ascii) return fail("invalid domain");
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return fail("invalid IPv4 address");
    return serialize_ipv4(*address);
  }
  return *ascii;
}

// --- Paths ---------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Segments arrive here with their own escapes untouched, so the escaped spelling of a dot has to
// be recognised beside the plain one.
bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  if (s.size() != 2 && s.size() != 4 && s.size() != 6) return false;
  const std::string lower = ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

void shorten(std::vector<std::string>& path, std::string_view scheme) {
  // "file:///C:/.." stays at the drive.
  if (scheme == "file" && path.size() == 1 && path[0].size() == 2 && is_ascii_alpha(path[0][0]) &&
      path[0][1] == ':') {
    return;
  }
  // At the root there is nothing to remove, so "/../a" gives "/a".
  if (!path.empty()) path.pop_back();
}

// The part of the address the next code point belongs to. A state that meets a character meant for
// its successor moves the pointer back by one, and the loop's increment then presents that
// character again.
enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

// Takes one turn per code point and at least one more at the end, where kEof lets the last state
// finish its part. A failure returns at once, so a half-filled Url is never handed out.
std::expected<Url, UrlError> url_parse(std::string_view text) {
  const auto decoded = decode_utf8(text);
  if (!decoded) return fail("not UTF-8");
  std::u32string input;
  {
    std::u32string_view view = *decoded;
    while (!view.empty() && view.front() <= 0x20) view.remove_prefix(1);
    while (!view.empty() && view.back() <= 0x20) view.remove_suffix(1);
    // Tabs and line breaks are dropped everywhere, even inside the scheme or host, before any
    // state sees the text; the look-ahead and the steps back then count only characters that
    // matter.
    for (char32_t c : view) {
      if (c != '\t' && c != '\n' && c != '\r') input += c;
    }
  }
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < size ? input[i] : kEof; };

  Url url;
  bool special = false;
  std::vector<std::string> path;
  std::u32string buffer;
  std::string path_buffer;  // already percent-encoded
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  State state = State::kSchemeStart;

  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = at(pointer);
    const bool ends_authority =
        c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    switch (state) {
      case State::kSchemeStart:
        if (!is_ascii_alpha(c)) return fail("no scheme");
        buffer += lower_code_point(c);
        state = State::kScheme;
        break;

      case State::kScheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower_code_point(c);
          break;
        }
        // Without a base a schemeless input has nothing to resolve against.
        if (c != ':') return fail("no scheme");
        url.scheme = to_utf8(buffer);
        buffer.clear();
        special = is_special(url.scheme);
        // "file" is special as well, so it has to be tested first to reach its own states.
        if (url.scheme == "file") {
          state = State::kFile;
        } else if (special) {
          state = State::kSpecialAuthoritySlashes;
        } else if (at(pointer + 1) == '/') {
          state = State::kPathOrAuthority;
          ++pointer;
        } else {
          // The text after the colon, as in "mailto:a@b", goes straight into url.path, and the
          // segment list stays empty.
          url.opaque_path = true;
          state = State::kOpaquePath;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        // Any run of slashes and backslashes, even none, leads into the authority.
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // Only the last "@" ends the user info; earlier ones belong to it.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          // Only the first ":" parts the name from the password; later ones are encoded. For
          // "a:b@c@h" the first "@" stores "a" and "b", the second adds "%40c" to the password,
          // and the host is "h".
          for (char32_t cp : buffer) {
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, cp,
                           EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) return fail("user info without host");
          // The buffered text turned out to hold the host, so the host state reads it again. With
          // "a:80" in the buffer and the pointer on the "/", it moves back by 5 and the loop's
          // increment lands on the "a".
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += c;
        }
        break;

      case State::kHost:
        // Inside brackets a colon belongs to the IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("missing host");
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (ends_authority) {
          --pointer;
          if (special && buffer.empty()) return fail("missing host");
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer += c;
        } else if (ends_authority) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char32_t digit : buffer) {
              port = port * 10 + (digit - '0');
              // Tested after each digit, so a long run of digits cannot overflow the 32-bit value.
              if (port > 65535) return fail("port out of range");
            }
            if (url_default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --pointer;
        } else {
          return fail("invalid port");
        }
        break;

      case State::kFile:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileHost:
        // Colons and "@" are collected like any other character, and parse_host then refuses them:
        // a file address takes no port and no user info.
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          std::string drive = to_utf8(buffer);
          if (is_windows_drive_letter(drive)) {
            // "file://C:/x" names a drive, not a host: the letter starts the path.
            path_buffer = std::move(drive);
            buffer.clear();
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(host.error());
            // Compared after parsing, so "LOCALHOST" becomes the empty host too.
            url.host = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::kPathStart:
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(path_buffer)) {
            shorten(path, url.scheme);
            // "/a/.." keeps a trailing slash: the path is "/", not "".
            if (!slash) path.emplace_back();
          } else if (is_single_dot(path_buffer)) {
            // A "." adds no segment of its own, but as the last one it leaves a trailing slash:
            // "/a/." gives "/a/".
            if (!slash) path.emplace_back();
          } else {
            if (url.scheme == "file" && path.empty() && is_windows_drive_letter(path_buffer)) {
              path_buffer[1] = ':';
            }
            path.push_back(std::move(path_buffer));
          }
          // Needed after the move as well, since a moved-from string has unspecified content.
          path_buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {
          percent_encode(path_buffer, c, EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // Encoded only before "?" or "#", so that dropping the query or fragment later
          // cannot leave a path that ends in a space.
          const char32_t next = at(pointer + 1);
          url.path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode(url.path, c, EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          // An apostrophe becomes "%27" in the query of a special address and stays as it is in
          // others.
          percent_encode(*url.query, c, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) percent_encode(*url.fragment, c, EncodeSet::kFragment);
        break;
    }
    if (pointer >= size) break;
  }

  if (!url.opaque_path) {
    for (const std::string& segment : path) {
      url.path += '/';
      url.path += segment;
    }
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // An empty password loses its colon, so "u:@h" is written "u@h"; an empty name with a password
    // keeps it, as in ":p@h".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without "/." a path "//x" would read back as the host "x".
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::host_and_port() const {
  std::string out = host.value_or("");
  if (host && port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<std::string> url_host(const Url& url) { return url.host; }

// "file" is special but has no default port and gives none.
std::optional<std::uint16_t> url_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::string> url_domain_to_ascii(std::string_view domain) {
  // Ill-formed bytes would decode to U+FFFD, which the mapping disallows.
  if (!is_utf8(domain)) return std::nullopt;
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Only an ASCII name without "xn--" labels can skip the mapping: it could only be
  // lower-cased. A "xn--" label has to be decoded and checked like any other, or hosts that
  // the engine refuses would pass here.
  auto result =
      ascii && !has_ace_label(domain) ? std::optional(ascii_lower(domain)) : uts46_to_ascii(domain);
  // A name can map to nothing, such as one made only of soft hyphens.
  if (!result || result->empty()) return std::nullopt;
  // Both ways need this test: lower-casing checks nothing, and the mapping can itself produce a
  // forbidden character, as when the full-width solidus U+FF0F becomes "/".
  for (char c : *result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

}  // namespace platform
