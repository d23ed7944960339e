// The asynchronous run time: a worker pool for page-command tasks and a blocking pool
// for jobs that wait (locks, the Secret Service, HTTPS). A task that waits for a
// blocking job does so through `runtime_join`, which hands the result to a
// continuation on the worker pool instead of holding a worker thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace framekit {

/// Creates the run time on first use; later calls do nothing.
void runtime_ensure();

/// Scope guard for code that starts tasks; the run time exists while it lives.
class RuntimeEnterGuard {
 public:
  RuntimeEnterGuard();
  ~RuntimeEnterGuard();
  RuntimeEnterGuard(const RuntimeEnterGuard&) = delete;
  RuntimeEnterGuard& operator=(const RuntimeEnterGuard&) = delete;
};
RuntimeEnterGuard runtime_enter();

/// Starts a task on the worker pool. The task runs by itself; nothing waits for it.
void runtime_spawn(std::move_only_function<void()> task);

namespace detail {
void spawn_blocking_raw(std::move_only_function<void()> job);
}

/// The pending result of a blocking job.
template <class T>
class JoinHandle {
 public:
  struct Shared {
    std::mutex mutex;
    std::optional<T> value;
    std::move_only_function<void(T)> continuation;
  };
  explicit JoinHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

/// Runs `job` on the blocking pool.
template <class F>
auto runtime_spawn_blocking(F job) -> JoinHandle<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  auto shared = std::make_shared<typename JoinHandle<T>::Shared>();
  detail::spawn_blocking_raw([job = std::move(job), shared]() mutable {
    T value = job();
    std::unique_lock lock(shared->mutex);
    if (shared->continuation) {
      auto next = std::move(shared->continuation);
      lock.unlock();
      runtime_spawn(
          [next = std::move(next), value = std::move(value)]() mutable { next(std::move(value)); });
    } else {
      shared->value.emplace(std::move(value));
    }
  });
  return JoinHandle<T>(std::move(shared));
}

/// Continues with the job's result on the worker pool once it is there, without
/// blocking any worker thread while it waits. T comes from the handle alone, so the
/// continuation may be a plain lambda.
template <class T>
void runtime_join(JoinHandle<T> handle,
                  std::move_only_function<void(std::type_identity_t<T>)> continuation) {
  auto& shared = *handle.shared_;
  std::unique_lock lock(shared.mutex);
  if (shared.value) {
    T value = std::move(*shared.value);
    shared.value.reset();
    lock.unlock();
    runtime_spawn([continuation = std::move(continuation), value = std::move(value)]() mutable {
      continuation(std::move(value));
    });
  } else {
    shared.continuation = std::move(continuation);
  }
}

}  // namespace framekit
