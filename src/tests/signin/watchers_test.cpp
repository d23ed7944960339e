// The watcher thread's interval, read through its accessor: the e2e tests bound how
// soon a sign-out is answered, this pins the value itself.
#include "signin/watchers.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace velto::signin {
namespace {

TEST(SignoutWatcher, ChecksEveryOneAndAHalfSeconds) {
  EXPECT_EQ(watch_interval(), std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace velto::signin
