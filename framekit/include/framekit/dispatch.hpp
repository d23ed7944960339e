// Main-thread dispatch. Every GTK and WebKit call happens on the main thread; other
// threads reach it only through these.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace framekit {

/// True on the thread that runs (or will run) the event loop.
bool on_main_thread();

/// Runs `fn` on the main thread: inline when already there, else posted to the loop.
/// A closure that never runs (the loop has ended) is still destroyed.
void on_main(std::move_only_function<void()> fn);

/// Runs `fn` on the main thread and waits for its result; none when the event loop
/// has ended before it could run. Never call it from the main loop's own callbacks
/// while holding a lock the main thread may wait for.
template <class F>
auto on_main_wait(F fn) -> std::optional<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "on_main_wait needs a result; use on_main otherwise");
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  auto future = promise->get_future();
  // Answers none when the closure is destroyed unrun (or its `fn` threw). Not
  // copyable: a copied-from temporary would answer none at once.
  struct Guard {
    explicit Guard(std::shared_ptr<std::promise<std::optional<T>>> promise)
        : p(std::move(promise)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (!done) p->set_value(std::nullopt);
    }
    std::shared_ptr<std::promise<std::optional<T>>> p;
    bool done = false;
  };
  auto guard = std::make_shared<Guard>(promise);
  on_main([fn = std::move(fn), guard]() mutable {
    guard->p->set_value(fn());
    guard->done = true;
  });
  guard.reset();
  return future.get();
}

}  // namespace framekit
