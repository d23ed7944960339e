#include "title.hpp"

#include <array>
#include <optional>

#include "context/settings.hpp"
#include "platform/env.hpp"
#include "platform/text.hpp"

namespace velto {
namespace {

using platform::trim_white_space;

std::optional<std::string> first_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = platform::env_var(name);
    if (!value) continue;
    auto trimmed = trim_white_space(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

// The first non-blank entry of LANGUAGE, trimmed.
std::optional<std::string> first_language() {
  auto value = platform::env_var("LANGUAGE");
  if (!value) return std::nullopt;
  std::string_view rest = trim_white_space(*value);
  for (;;) {
    const auto colon = rest.find(':');
    auto piece = trim_white_space(rest.substr(0, colon));
    if (!piece.empty()) return std::string(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

bool is_persian_tag(std::string_view tag) {
  tag = trim_white_space(tag);
  if (tag.empty()) return false;
  const auto language = platform::ascii_lower(tag.substr(0, tag.find_first_of("-.@_")));
  static constexpr std::array<std::string_view, 5> kPersian = {"fa", "fas", "per", "pes", "prs"};
  for (auto code : kPersian) {
    if (language == code) return true;
  }
  return false;
}

std::string window_title_with(std::string_view english_title, std::string_view persian_title) {
  const std::string english(trim_white_space(english_title).empty() ? persian_title
                                                                    : english_title);
  const auto locale = first_locale();
  if (!locale || is_c_locale(*locale)) return english;
  const auto tag = first_language().value_or(*locale);
  return is_persian_tag(tag) ? std::string(persian_title) : english;
}

std::string window_title() {
  return window_title_with(settings::english_title, settings::persian_title);
}

}  // namespace velto
