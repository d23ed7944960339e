// The access check's decisions, kept per (command, label, origin) so that a page that
// calls the same command over and over pays for the pattern matching once.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "framekit/access.hpp"

namespace framekit::internal {

/// The local origin that serves the embedded assets: framekit://localhost/PATH.
inline constexpr std::string_view kLocalOrigin = "framekit://localhost";

/// Decisions of `check_access` for one authority, which must not change while they are
/// kept. Command names and labels come from pages, so it holds at most `capacity`
/// decisions and forgets them all when full: a page cycling through endless names costs
/// a check per call, as without the cache, and never memory.
class AccessDecisionCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 256;

  explicit AccessDecisionCache(std::size_t capacity = kDefaultCapacity)
      : capacity_(capacity == 0 ? 1 : capacity) {}

  /// Whether a page at `origin` in the window and web view labelled `label` may run
  /// `command_key`; `origin` is the engine-set Origin, or the shell's local origin.
  bool allowed(const AccessAuthority& authority, std::string_view command_key,
               std::string_view label, std::string_view origin);

  std::size_t size() const { return decisions_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  std::size_t capacity_;
  std::map<Key, bool, std::less<>> decisions_;
};

/// The check itself, uncached: what every decision above is computed by.
bool access_allowed(const AccessAuthority& authority, std::string_view command_key,
                    std::string_view label, std::string_view origin);

}  // namespace framekit::internal
