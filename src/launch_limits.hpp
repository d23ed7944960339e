// Bounds on what a page can make the program start: copies of itself and windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace velto {

/// Admits at most one start per gap, on a monotonic clock. Thread-safe.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit RateLimiter(Clock::duration gap, Now now = Clock::now);

  /// True when no start was admitted within the last gap; the gap then starts over.
  /// A refused start does not move it.
  bool try_admit();

 private:
  std::mutex mutex_;
  const Clock::duration gap_;
  const Now now_;
  std::optional<Clock::time_point> last_;  // guarded by mutex_
};

/// The shortest time between two copies of the program that pages start.
inline constexpr std::chrono::seconds kCopyGap{2};

/// The most secondary windows (every window but "main") open at once.
inline constexpr std::size_t kMaxSecondaryWindows = 16;

/// The process's one limiter of copies started by pages.
RateLimiter& copy_limiter();

}  // namespace velto
