#include "launch_limits.hpp"

namespace velto {

RateLimiter::RateLimiter(Clock::duration gap, Now now) : gap_(gap), now_(std::move(now)) {}

bool RateLimiter::try_admit() {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  if (last_ && now - *last_ < gap_) return false;
  last_ = now;
  return true;
}

RateLimiter& copy_limiter() {
  static RateLimiter limiter(kCopyGap);
  return limiter;
}

}  // namespace velto
