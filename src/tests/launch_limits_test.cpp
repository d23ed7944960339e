#include "launch_limits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, AdmitsOneStartPerGapAndRefusalsDoNotMoveIt) {
  RateLimiter::Clock::time_point now{};
  RateLimiter limiter(2s, [&now] { return now; });
  const struct {
    std::chrono::milliseconds at;
    bool admitted;
  } steps[] = {
      {0ms, true},     {0ms, false},   {1999ms, false},
      {2000ms, true},  // measured from the last admitted start, not the refusals
      {3000ms, false}, {4000ms, true}, {60000ms, true},
  };
  for (const auto& step : steps) {
    now = RateLimiter::Clock::time_point{} + step.at;
    EXPECT_EQ(limiter.try_admit(), step.admitted) << step.at.count() << " ms";
  }
}

TEST(RateLimiter, ConcurrentCallersGetOneAdmission) {
  RateLimiter limiter(1h);
  std::atomic<int> admitted = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) admitted += limiter.try_admit() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted, 1);
}

TEST(LaunchLimits, CopiesAtMostOnePerTwoSecondsAndSixteenWindows) {
  EXPECT_EQ(kCopyGap, 2s);
  EXPECT_EQ(kMaxSecondaryWindows, 16u);
  // The process's limiter runs on the real monotonic clock: a second start at once
  // is refused.
  EXPECT_TRUE(copy_limiter().try_admit());
  EXPECT_FALSE(copy_limiter().try_admit());
}

}  // namespace
}  // namespace velto
