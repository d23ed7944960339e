// The main window's title, chosen once from the locale environment.
#pragma once

#include <string>
#include <string_view>

namespace velto {

/// The Persian title when the user's language is Persian, else the English one.
/// Reads LC_ALL, LC_MESSAGES, LANG and LANGUAGE on every call.
std::string window_title();

/// `window_title` with the two titles given, for builds whose titles differ.
std::string window_title_with(std::string_view english_title, std::string_view persian_title);

/// True when the language part of a locale or language tag is Persian.
bool is_persian_tag(std::string_view tag);

}  // namespace velto
