#include "framekit/dispatch.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_internal.hpp"

namespace framekit {
namespace {

using namespace std::chrono_literals;
using internal::dispatch_bind_main_thread;
using internal::dispatch_shutdown;

// Only a deadlock ever gets near this; it turns a hang into a failure.
constexpr auto kHangGuard = 30s;

// Runs `fn` on a thread of its own that nothing joins, so a call that hangs fails the
// test through the future instead of blocking it.
template <class F>
std::future<std::invoke_result_t<F>> on_own_thread(F fn) {
  std::packaged_task<std::invoke_result_t<F>()> task(std::move(fn));
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

// The test's thread plays the shell's main thread: it is bound and runs a GLib loop.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch_bind_main_thread();
    main_tid_ = gettid();
    loop_ = g_main_loop_new(nullptr, FALSE);
  }
  void TearDown() override {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop_);
  }

  template <class Done>
  bool run_loop_until(Done done) {
    return run_until(loop_, std::move(done));
  }

  // Runs `loop` until `done` holds (checked every millisecond) or the hang guard ends it.
  template <class Done>
  static bool run_until(GMainLoop* loop, Done done) {
    struct Ctx {
      GMainLoop* loop;
      Done* done;
      bool met = false;
    } ctx{loop, &done};
    const guint check = g_timeout_add(
        1,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Ctx*>(p);
          if ((*c->done)()) {
            c->met = true;
            g_main_loop_quit(c->loop);
          }
          return G_SOURCE_CONTINUE;
        },
        &ctx);
    const guint guard = g_timeout_add_seconds(
        std::chrono::seconds(kHangGuard).count(),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_source_remove(check);
    if (!ctx.met) return false;
    g_source_remove(guard);
    return true;
  }

  GMainLoop* loop_ = nullptr;
  pid_t main_tid_ = 0;
};

TEST_F(DispatchTest, MainThreadIsTheBoundOne) {
  EXPECT_TRUE(on_main_thread());
  EXPECT_FALSE(on_own_thread([] { return on_main_thread(); }).get());

  auto other = on_own_thread([] {
    dispatch_bind_main_thread();
    return on_main_thread();
  });
  EXPECT_TRUE(other.get());
  EXPECT_FALSE(on_main_thread());
  dispatch_bind_main_thread();
  EXPECT_TRUE(on_main_thread());
}

TEST_F(DispatchTest, PostFromTheMainThreadRunsInline) {
  bool ran = false;
  on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(on_main_wait([] { return 7; }), 7);
}

TEST_F(DispatchTest, PostsFromOtherThreadsRunOnTheMainThreadInPostingOrder) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 500;
  struct Record {
    int thread;
    int seq;
    pid_t tid;
  };
  std::vector<Record> ran;  // touched only on the main thread
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        on_main([&ran, t, i] { ran.push_back({t, i, gettid()}); });
      }
    });
  }
  EXPECT_TRUE(run_loop_until([&] { return ran.size() == kThreads * kPosts; }));
  for (auto& p : posters) p.join();

  std::vector<std::vector<int>> order(kThreads);
  int elsewhere = 0;
  for (const auto& r : ran) {
    order[r.thread].push_back(r.seq);
    if (r.tid != main_tid_) ++elsewhere;
  }
  EXPECT_EQ(elsewhere, 0);
  std::vector<int> posted(kPosts);
  std::iota(posted.begin(), posted.end(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(order[t], posted) << "thread " << t;
}

// A closure that runs a nested loop (as a modal dialog does) must neither stall the
// closures after it nor let newer ones overtake those already queued.
TEST_F(DispatchTest, NestedLoopRunsLaterClosuresInQueueOrder) {
  std::vector<std::string> ran;  // touched only on the main thread
  std::atomic<bool> nested_running{false};
  GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
  auto poster = on_own_thread([&] {
    on_main([&] {
      ran.push_back("outer begins");
      nested_running = true;
      run_until(nested, [&] { return ran.size() == 4; });
      ran.push_back("outer ends");
    });
    on_main([&] { ran.push_back("queued with outer"); });
    while (!nested_running) std::this_thread::yield();
    on_main([&] { ran.push_back("posted during nested 1"); });
    on_main([&] { ran.push_back("posted during nested 2"); });
  });
  EXPECT_TRUE(run_loop_until([&] { return ran.size() == 5; }));
  poster.get();
  g_main_loop_unref(nested);
  EXPECT_EQ(ran,
            (std::vector<std::string>{"outer begins", "queued with outer", "posted during nested 1",
                                      "posted during nested 2", "outer ends"}));
}

TEST_F(DispatchTest, OnMainWaitGivesTheResultFromAnotherThread) {
  auto result =
      on_own_thread([] { return on_main_wait([] { return std::make_unique<pid_t>(gettid()); }); });
  ASSERT_TRUE(run_loop_until([&] { return result.wait_for(0s) == std::future_status::ready; }));
  const auto value = result.get();
  ASSERT_TRUE(value.has_value());
  ASSERT_NE(*value, nullptr);
  EXPECT_EQ(**value, main_tid_);
}

TEST_F(DispatchTest, ThrowingClosureIsContainedAndLaterOnesStillRun) {
  std::vector<int> ran;
  ::testing::internal::CaptureStderr();
  auto waited = on_own_thread([&] {
    on_main([] { throw std::runtime_error("boom"); });
    on_main([&] { ran.push_back(1); });
    // A result that never comes because its closure threw is none, not a hang.
    return on_main_wait([]() -> int { throw std::runtime_error("boom"); });
  });
  const bool done =
      run_loop_until([&] { return waited.wait_for(0s) == std::future_status::ready; });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  EXPECT_EQ(waited.get(), std::nullopt);
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_NE(err.find("boom"), std::string::npos) << err;
}

// Counts live copies of the closures' captures without relying on them running.
TEST_F(DispatchTest, ShutdownDestroysQueuedClosuresUnrunAndLaterPostsAtOnce) {
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  constexpr int kQueued = 50;
  // The loop is not running, so these stay queued.
  on_own_thread([&] {
    for (int i = 0; i < kQueued; ++i) on_main([token, &ran] { ++ran; });
  }).get();
  EXPECT_EQ(token.use_count(), 1 + kQueued);

  dispatch_shutdown();
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(g_main_context_pending(nullptr)) << "the wake-up source outlived shutdown";

  on_own_thread([&] { on_main([token, &ran] { ++ran; }); }).get();
  on_main([token, &ran] { ++ran; });
  EXPECT_EQ(token.use_count(), 1);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(DispatchTest, ShutdownReleasesAWaiterWhoseClosureIsQueued) {
  ASSERT_FALSE(g_main_context_pending(nullptr));
  auto waited = on_own_thread([] { return on_main_wait([] { return 1; }); });
  // The wake-up source appears together with the queued closure.
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  dispatch_shutdown();
  ASSERT_EQ(waited.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(waited.get(), std::nullopt);

  auto late = on_own_thread([] { return on_main_wait([] { return 2; }); });
  ASSERT_EQ(late.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(late.get(), std::nullopt);
}

// A capture whose destructor posts again must not deadlock shutdown.
TEST_F(DispatchTest, ClosureDestroyedAtShutdownMayPostFromItsDestructor) {
  struct PostsWhenGone {
    explicit PostsWhenGone(std::shared_ptr<std::atomic<int>> p) : posted(std::move(p)) {}
    PostsWhenGone(const PostsWhenGone&) = delete;
    ~PostsWhenGone() {
      on_main([p = posted] { ++*p; });
    }
    std::shared_ptr<std::atomic<int>> posted;
  };
  auto ran = std::make_shared<std::atomic<int>>(0);
  on_own_thread([&] { on_main([gone = std::make_shared<PostsWhenGone>(ran)] {}); }).get();
  auto shut = on_own_thread([] {
    // Shutdown runs where the loop ran; here that is a thread bound for the purpose.
    dispatch_bind_main_thread();
    dispatch_shutdown();
    return true;
  });
  ASSERT_EQ(shut.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(ran->load(), 0);
  EXPECT_EQ(ran.use_count(), 1);
}

TEST_F(DispatchTest, BindingAgainAfterShutdownOpensDispatch) {
  dispatch_shutdown();
  dispatch_bind_main_thread();
  auto result = on_own_thread([] { return on_main_wait([] { return 3; }); });
  ASSERT_TRUE(run_loop_until([&] { return result.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(result.get(), 3);
}

}  // namespace
}  // namespace framekit
