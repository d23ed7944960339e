#include "framekit/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framekit/state.hpp"

namespace framekit {
namespace {

using namespace std::chrono_literals;

// Only a deadlock ever gets near this; it turns a hang into a failure.
constexpr auto kHangGuard = 30s;

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

// A counter that can be awaited with a bound, so a faulty pool fails a test instead of
// blocking its threads for ever.
class Counter {
 public:
  // Notifies under the lock: a waiter may destroy the counter as soon as it sees the
  // count, and must not do so while this call still touches it.
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool wait_for_at_least(int n, std::chrono::milliseconds bound = kHangGuard) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return count_ >= n; });
  }
  int value() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Starts `n` tasks through `spawn`; each one waits until all `n` have started. Gives
// how many saw all the others running at once.
template <class Spawn>
int run_all_at_once(int n, Spawn spawn) {
  auto started = std::make_shared<Counter>();
  auto saw_all = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<Counter>();
  for (int i = 0; i < n; ++i) {
    spawn([=] {
      started->add();
      if (started->wait_for_at_least(n, 10s)) ++*saw_all;
      finished->add();
    });
  }
  EXPECT_TRUE(finished->wait_for_at_least(n));
  return saw_all->load();
}

TEST(RuntimeTest, WorkerPoolRunsAsManyTasksAtOnceAsItHasThreads) {
  const int n = static_cast<int>(worker_count());
  EXPECT_EQ(run_all_at_once(n, [](auto task) { runtime_spawn(std::move(task)); }), n);
}

TEST(RuntimeTest, BlockingPoolGrowsForJobsThatWaitAndReusesIdleThreads) {
  constexpr int n = 32;
  const auto spawn = [](auto job) { detail::spawn_blocking_raw(std::move(job)); };
  EXPECT_EQ(run_all_at_once(n, spawn), n) << "first round";
  // The threads of the first round are idle now; each may take only one new job, so
  // the pool must still start threads for the rest.
  EXPECT_EQ(run_all_at_once(n + 8, spawn), n + 8) << "second round";
}

TEST(RuntimeTest, BlockingJobsDoNotStarveWorkerTasks) {
  const int blocked = static_cast<int>(3 * worker_count());
  auto release = std::make_shared<Counter>();
  auto unblocked = std::make_shared<Counter>();
  for (int i = 0; i < blocked; ++i) {
    detail::spawn_blocking_raw([=] {
      release->wait_for_at_least(1);
      unblocked->add();
    });
  }
  const int tasks = static_cast<int>(2 * worker_count());
  Counter done;
  for (int i = 0; i < tasks; ++i) runtime_spawn([&] { done.add(); });
  EXPECT_TRUE(done.wait_for_at_least(tasks));
  EXPECT_EQ(unblocked->value(), 0) << "the blocking jobs were meant to be waiting still";
  release->add();
  EXPECT_TRUE(unblocked->wait_for_at_least(blocked));
}

TEST(RuntimeTest, BlockingJobsBeyondTheThreadCapQueueAndAllRun) {
  constexpr int jobs = 200;
  auto release = std::make_shared<Counter>();
  auto started = std::make_shared<Counter>();
  auto done = std::make_shared<Counter>();
  for (int i = 0; i < jobs; ++i) {
    detail::spawn_blocking_raw([=] {
      started->add();
      release->wait_for_at_least(1);
      done->add();
    });
  }
  ASSERT_TRUE(started->wait_for_at_least(16));
  release->add();
  EXPECT_TRUE(done->wait_for_at_least(jobs));
}

enum class JoinOrder { before_value, after_value, unsynchronised };

class RuntimeJoinTest : public ::testing::TestWithParam<JoinOrder> {};

// The continuation must get each value exactly once, on a pool thread, however the
// join and the job's end interleave.
TEST_P(RuntimeJoinTest, ContinuationGetsTheValue) {
  constexpr int kJoins = 300;
  const auto test_thread = std::this_thread::get_id();
  Counter delivered;
  std::atomic<int> wrong{0};
  for (int i = 0; i < kJoins; ++i) {
    auto may_finish = std::make_shared<Counter>();
    if (GetParam() != JoinOrder::before_value) may_finish->add();
    auto handle = runtime_spawn_blocking([i, may_finish] {
      may_finish->wait_for_at_least(1);
      return std::make_unique<int>(i);
    });
    if (GetParam() == JoinOrder::after_value) {
      for (;;) {
        std::lock_guard lock(handle.shared_->mutex);
        if (handle.shared_->value) break;
      }
    }
    runtime_join(std::move(handle), [&, i](std::unique_ptr<int> value) {
      if (!value || *value != i || std::this_thread::get_id() == test_thread) ++wrong;
      delivered.add();
    });
    if (GetParam() == JoinOrder::before_value) may_finish->add();
  }
  ASSERT_TRUE(delivered.wait_for_at_least(kJoins));
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(delivered.value(), kJoins);
}

INSTANTIATE_TEST_SUITE_P(Orders, RuntimeJoinTest,
                         ::testing::Values(JoinOrder::before_value, JoinOrder::after_value,
                                           JoinOrder::unsynchronised),
                         [](const auto& info) -> std::string {
                           switch (info.param) {
                             case JoinOrder::before_value:
                               return "JoinedBeforeTheValue";
                             case JoinOrder::after_value:
                               return "JoinedAfterTheValue";
                             case JoinOrder::unsynchronised:
                               return "Unsynchronised";
                           }
                           return "";
                         });

// Signals once the pool has caught it and is done with it, that is after the report.
class Reported : public std::runtime_error {
 public:
  explicit Reported(std::shared_ptr<Counter> gone)
      : std::runtime_error("boom"), gone_(std::move(gone)) {}
  // A thrown object must be copyable; only one copy may signal.
  Reported(const Reported& other) : std::runtime_error(other) {}
  ~Reported() override {
    if (gone_) gone_->add();
  }

 private:
  std::shared_ptr<Counter> gone_;
};

struct PoolCase {
  const char* name;
  void (*spawn)(std::move_only_function<void()>);
};

class RuntimeThrowTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(RuntimeThrowTest, ThrowingTaskIsReportedOnceAndThePoolGoesOn) {
  auto gone = std::make_shared<Counter>();
  ::testing::internal::CaptureStderr();
  GetParam().spawn([gone] { throw Reported(gone); });
  const bool caught = gone->wait_for_at_least(1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(caught);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("boom"), std::string::npos) << err;

  Counter after;
  const int n = static_cast<int>(2 * worker_count());
  for (int i = 0; i < n; ++i) GetParam().spawn([&] { after.add(); });
  EXPECT_TRUE(after.wait_for_at_least(n));
}

INSTANTIATE_TEST_SUITE_P(Pools, RuntimeThrowTest,
                         ::testing::Values(PoolCase{"worker", &runtime_spawn},
                                           PoolCase{"blocking", &detail::spawn_blocking_raw}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RuntimeTest, EmptyFunctionsAreIgnored) {
  runtime_spawn(nullptr);
  detail::spawn_blocking_raw(nullptr);
  Counter ran;
  runtime_spawn([&] { ran.add(); });
  EXPECT_TRUE(ran.wait_for_at_least(1));
}

// Each test registers its own types: the state table lasts for the whole process, so
// a repeated run in the same process finds them registered and skips.
#define SKIP_IF_REGISTERED(T) \
  if (shell_state<T>()) GTEST_SKIP() << #T " was registered by an earlier repetition"

TEST(StateTest, FirstRegistrationWinsAndLaterOnesAreRefused) {
  struct Config {
    int value;
  };
  SKIP_IF_REGISTERED(Config);
  auto first = std::make_shared<Config>(Config{1});
  EXPECT_TRUE(shell_manage_state(first));
  EXPECT_FALSE(shell_manage_state(std::make_shared<Config>(Config{2})));
  EXPECT_EQ(shell_state<Config>(), first);
  EXPECT_EQ(shell_state<Config>()->value, 1);
}

TEST(StateTest, TypesAreKeptApart) {
  struct A {
    int v = 1;
  };
  struct B {
    int v = 2;
  };
  SKIP_IF_REGISTERED(A);
  EXPECT_TRUE(shell_manage_state(std::make_shared<A>()));
  EXPECT_EQ(shell_state<B>(), nullptr);
  EXPECT_TRUE(shell_manage_state(std::make_shared<B>()));
  EXPECT_EQ(shell_state<A>()->v, 1);
  EXPECT_EQ(shell_state<B>()->v, 2);
}

TEST(StateTest, NullIsNotARegistration) {
  struct C {};
  SKIP_IF_REGISTERED(C);
  EXPECT_FALSE(shell_manage_state(std::shared_ptr<C>()));
  EXPECT_TRUE(shell_manage_state(std::make_shared<C>()));
  EXPECT_NE(shell_state<C>(), nullptr);
}

TEST(StateTest, ConcurrentRegistrationsHaveOneWinnerThatEveryoneSees) {
  struct Shared {
    int id;
  };
  SKIP_IF_REGISTERED(Shared);
  constexpr int kThreads = 16;
  std::atomic<int> winners{0};
  std::vector<std::shared_ptr<Shared>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (shell_manage_state(std::make_shared<Shared>(Shared{i}))) ++winners;
      seen[i] = shell_state<Shared>();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  for (const auto& s : seen) EXPECT_EQ(s, seen.front());
}

}  // namespace
}  // namespace framekit
