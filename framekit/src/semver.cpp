#include "framekit/semver.hpp"

#include <algorithm>
#include <limits>

namespace framekit {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

std::expected<std::uint64_t, SemVerError> parse_number(std::string_view s, const char* part) {
  if (s.empty() || !all_digits(s)) {
    return std::unexpected(SemVerError{std::string(part) + " is not a number"});
  }
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected(SemVerError{std::string(part) + " has a leading zero"});
  }
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) {
      return std::unexpected(SemVerError{std::string(part) + " is too large"});
    }
    value = value * 10 + digit;
  }
  return value;
}

// Checks a dot-separated list of identifiers; pre-release numbers may not have
// leading zeros, build identifiers may.
std::expected<void, SemVerError> check_identifiers(std::string_view s, bool pre_release) {
  const char* part = pre_release ? "pre-release" : "build";
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty())
      return std::unexpected(SemVerError{std::string("empty ") + part + " identifier"});
    if (!std::ranges::all_of(id, is_identifier_char)) {
      return std::unexpected(SemVerError{std::string("bad character in ") + part});
    }
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return std::unexpected(SemVerError{"pre-release number has a leading zero"});
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

// Identifiers of a pre-release: numbers numerically, below any alphanumeric
// identifier, which compare byte by byte.
std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros, the longer number is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

std::weak_ordering compare_pre_release(std::string_view a, std::string_view b) {
  // A release ranks above any of its pre-releases.
  if (a.empty() && b.empty()) return std::weak_ordering::equivalent;
  if (a.empty()) return std::weak_ordering::greater;
  if (b.empty()) return std::weak_ordering::less;
  while (true) {
    const std::size_t da = a.find('.');
    const std::size_t db = b.find('.');
    if (auto c = compare_identifier(a.substr(0, da), b.substr(0, db)); c != 0) return c;
    if (da == std::string_view::npos || db == std::string_view::npos) {
      // The one with more identifiers left ranks higher.
      return (da != std::string_view::npos) <=> (db != std::string_view::npos);
    }
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

std::expected<SemVer, SemVerError> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (auto ok = check_identifiers(v.build, false); !ok) return std::unexpected(ok.error());
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (auto ok = check_identifiers(v.pre_release, true); !ok) return std::unexpected(ok.error());
    core = core.substr(0, dash);
  }
  const std::size_t dot1 = core.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) {
    return std::unexpected(SemVerError{"expected MAJOR.MINOR.PATCH"});
  }
  auto major = parse_number(core.substr(0, dot1), "major");
  auto minor = parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  auto patch = parse_number(core.substr(dot2 + 1), "patch");
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  return compare_pre_release(a.pre_release, b.pre_release);
}

}  // namespace framekit
