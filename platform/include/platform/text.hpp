// Small Unicode text helpers.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

/// Removes leading and trailing characters with the Unicode White_Space property.
/// The input must be UTF-8; inner white space stays.
std::string_view trim_white_space(std::string_view text);

/// The ASCII letters A-Z turned to lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);

/// The full Unicode lower-case mapping, in no locale: a letter may become several
/// (U+0130 gives "i" and a combining dot) and a final capital sigma becomes the final
/// form. Malformed UTF-8 becomes U+FFFD.
std::string full_lower(std::string_view text);

}  // namespace platform
