#include "framekit/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

namespace framekit {
namespace {

using Job = std::move_only_function<void()>;

// The pools are created once and never destroyed: their threads are detached and may
// still be waiting on them while the process runs its exit handlers.

void run_guarded(Job& job, const char* pool) {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "framekit: a %s task threw: %s\n", pool, e.what());
  } catch (...) {
    std::fprintf(stderr, "framekit: a %s task threw a non-standard exception\n", pool);
  }
}

bool start_thread(void (*body)(void*), void* pool, const char* name) {
  try {
    std::thread(body, pool).detach();
    return true;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "framekit: cannot start a %s thread: %s\n", name, e.what());
    return false;
  }
}

class WorkerPool {
 public:
  WorkerPool() {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) start_thread(&WorkerPool::thread_main, this, "worker");
  }

  void post(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  static void thread_main(void* self) { static_cast<WorkerPool*>(self)->work(); }

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      run_guarded(job, "worker");
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;  // guarded by mutex_
};

// Grows by one thread whenever a job arrives and no idle thread is left to take it,
// up to a cap; beyond it jobs wait in the queue. A thread idle for a while exits.
class BlockingPool {
 public:
  static constexpr std::size_t kMaxThreads = 64;
  static constexpr std::chrono::seconds kIdleExit{10};

  void post(Job job) {
    bool grow = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      // Each idle thread will take one queued job; start one only for the excess.
      if (jobs_.size() > idle_ && threads_ < kMaxThreads) {
        ++threads_;
        grow = true;
      }
    }
    if (!grow) {
      ready_.notify_one();
      return;
    }
    if (!start_thread(&BlockingPool::thread_main, this, "blocking")) {
      std::lock_guard lock(mutex_);
      --threads_;
    }
  }

 private:
  static void thread_main(void* self) { static_cast<BlockingPool*>(self)->work(); }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool got = ready_.wait_for(lock, kIdleExit, [&] { return !jobs_.empty(); });
      --idle_;
      if (!got) {
        --threads_;
        return;
      }
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      run_guarded(job, "blocking");
      job = nullptr;  // its captures go before the thread counts as idle again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;     // guarded by mutex_
  std::size_t threads_ = 0;  // guarded by mutex_; started and not yet exited
  std::size_t idle_ = 0;     // guarded by mutex_; waiting for a job
};

WorkerPool& workers() {
  static WorkerPool* const pool = new WorkerPool;
  return *pool;
}

BlockingPool& blocking() {
  static BlockingPool* const pool = new BlockingPool;
  return *pool;
}

}  // namespace

void runtime_ensure() { workers(); }

RuntimeEnterGuard::RuntimeEnterGuard() { runtime_ensure(); }
RuntimeEnterGuard::~RuntimeEnterGuard() = default;

RuntimeEnterGuard runtime_enter() { return RuntimeEnterGuard(); }

// An empty function would be undefined behaviour to call, so it is dropped here.
void runtime_spawn(std::move_only_function<void()> task) {
  if (task) workers().post(std::move(task));
}

namespace detail {
void spawn_blocking_raw(std::move_only_function<void()> job) {
  if (job) blocking().post(std::move(job));
}
}  // namespace detail

}  // namespace framekit
