// `quote_script_string` on any bytes: the output is one double-quoted JavaScript string
// literal, with no raw control or line-breaking character in it, whose value is the
// input read as UTF-8 (a stray byte as U+FFFD). The value is worked out here by a reader
// of the literal grammar; with VELTO_FUZZ_PAIRS naming a file, each input and output are
// also appended to it (hexadecimal, one pair a line) for a JavaScript engine to check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_script.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& out) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  output: %s\n", what, static_cast<int>(input.size()),
               input.data(), out.c_str());
  std::abort();
}

// The WHATWG Encoding standard's UTF-8 decoder: each maximal ill-formed subpart is one
// U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  char32_t code = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned byte = static_cast<unsigned char>(text[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code = byte & 0x7;
      } else {
        out.push_back(0xFFFD);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte is not consumed: it starts what follows.
      code = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
      out.push_back(0xFFFD);
      continue;
    }
    ++i;
    lower = 0x80, upper = 0xBF;
    code = (code << 6) | (byte & 0x3F);
    if (++seen == needed) {
      out.push_back(code);
      code = 0, needed = 0, seen = 0;
    }
  }
  if (needed != 0) out.push_back(0xFFFD);
  return out;
}

std::string encode_utf8(const std::vector<char32_t>& chars) {
  std::string out;
  for (const char32_t c : chars) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool raw_forbidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The value of a double-quoted string literal that fills all of `literal`, by the
// ECMAScript grammar's escapes (those a writer of ours may use); none when it is not one.
std::optional<std::vector<char32_t>> literal_value(std::string_view literal, const char** why) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
    *why = "not in double quotes";
    return std::nullopt;
  }
  const std::string_view body = literal.substr(1, literal.size() - 2);
  const std::vector<char32_t> chars = decode_utf8(body);
  if (encode_utf8(chars) != body) {
    *why = "not UTF-8";
    return std::nullopt;
  }
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == '"') {
      *why = "a raw quote ends the literal early";
      return std::nullopt;
    }
    if (raw_forbidden(c)) {
      *why = "a raw control or line break";
      return std::nullopt;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == chars.size()) {
      *why = "a backslash at the end";
      return std::nullopt;
    }
    const char32_t e = chars[i];
    const bool digit_next = i + 1 < chars.size() && chars[i + 1] >= '0' && chars[i + 1] <= '9';
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '0':
        if (digit_next) {
          *why = "\\0 before a digit";
          return std::nullopt;
        }
        out.push_back(0);
        break;
      case 'u': {
        if (i + 1 >= chars.size() || chars[i + 1] != '{') {
          *why = "a \\u without braces";
          return std::nullopt;
        }
        char32_t value = 0;
        std::size_t j = i + 2;
        for (; j < chars.size() && chars[j] != '}'; ++j) {
          const int h = chars[j] < 0x80 ? hex_value(static_cast<char>(chars[j])) : -1;
          if (h < 0 || value > 0x10FFFF) {
            *why = "a bad \\u{...}";
            return std::nullopt;
          }
          value = value * 16 + static_cast<char32_t>(h);
        }
        if (j == chars.size() || j == i + 2 || value > 0x10FFFF) {
          *why = "a bad \\u{...}";
          return std::nullopt;
        }
        out.push_back(value);
        i = j;
        break;
      }
      default:
        *why = "an escape the writer never uses";
        return std::nullopt;
    }
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string literal = velto::quote_script_string(input);
  const char* why = "";
  const auto value = literal_value(literal, &why);
  if (!value) fail(why, input, literal);
  if (*value != decode_utf8(input)) fail("the literal's value is not the input", input, literal);

  static FILE* const pairs = [] {
    const char* path = std::getenv("VELTO_FUZZ_PAIRS");
    return path ? std::fopen(path, "a") : nullptr;
  }();
  if (pairs) std::fprintf(pairs, "%s %s\n", hex(input).c_str(), hex(literal).c_str());
  return 0;
}
