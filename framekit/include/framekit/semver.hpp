// Semantic versions: parsing by the semantic-versioning rules and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace framekit {

struct SemVerError {
  std::string what;  // a short reason, for diagnostics only
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Without the leading "-" or "+". The rules forbid an empty part after either sign,
  // so empty means absent.
  std::string pre_release;
  std::string build;

  /// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros.
  static std::expected<SemVer, SemVerError> parse(std::string_view text);

  std::string to_string() const;

  /// Equality is exact, build part included.
  friend bool operator==(const SemVer&, const SemVer&) = default;
  /// Precedence: a pre-release sorts before its release, and the build part is
  /// ignored, so two versions differing only in it are equivalent but not equal.
  friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
};

}  // namespace framekit
