#include "page_script.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace velto {
namespace {

bool needs_code_point_escape(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != 0x20;
    default:
      return false;
  }
}

}  // namespace

std::string quote_script_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Our texts are UTF-8; a stray byte is written as U+FFFD rather than passed
      // through into the script.
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case 0:
        // "\0" before a digit would read as an octal escape, so spell it out there.
        out += (i < length && s[i] >= '0' && s[i] <= '9') ? "\\u{0}" : "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (needs_code_point_escape(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

std::string panel_prelude_main(std::string_view start_address, std::string_view boot_language) {
  return "window.__VT_PANEL_URL=" + quote_script_string(start_address) + ";\n" +
         "window.__VT_BOOT_LANG=" + quote_script_string(boot_language) + ";\n";
}

std::string panel_prelude_secondary(std::string_view panel_address) {
  return "window.__VT_PANEL_URL=" + quote_script_string(panel_address) + ";\n";
}

std::string initialization_script(std::string prelude) {
  prelude += page_script();
  return prelude;
}

}  // namespace velto
