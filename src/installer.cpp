#include "installer.hpp"

#include <algorithm>
#include <cmath>

namespace velto {
namespace {

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::string_view kSuffixes[] = {".exe", ".msi", ".appimage", ".deb"};

bool kept_in_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::expected<std::string, std::string> installer_file_name(std::string_view filename) {
  const auto slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  // Byte by byte: every byte of a non-ASCII character is outside the kept set.
  std::string name;
  std::ranges::copy_if(filename, std::back_inserter(name), kept_in_name);
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::unexpected(std::string("bad installer name"));
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxNameBytes) return std::unexpected(std::string("bad installer name"));
  const std::string lower = ascii_lower(name);
  if (std::ranges::none_of(kSuffixes, [&](std::string_view s) { return lower.ends_with(s); })) {
    return std::unexpected(std::string("unsupported installer kind"));
  }
  return name;
}

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  // Division first, then the scale: the two orders can round differently.
  const double p = std::min(
      std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0), 100.0);
  // The counts are never negative, so only a value that is not a number needs care.
  return std::isnan(p) ? 0 : static_cast<std::int32_t>(p);
}

std::string update_progress_text(std::uint64_t received, std::uint64_t total) {
  return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
         ",\"percent\":" + std::to_string(update_percent(received, total)) + "}";
}

}  // namespace velto
