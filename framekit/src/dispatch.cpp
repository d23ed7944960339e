#include "framekit/dispatch.hpp"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "dispatch_internal.hpp"

namespace framekit {
namespace {

using Closure = std::move_only_function<void()>;

// Ordering: closures posted from other threads run on the main thread in the order
// they entered the queue, so one thread's posts run in the order it made them. A post
// from the main thread itself runs inline at once, ahead of anything still queued.
// Each closure is taken from the queue only when it is its turn, and the wake-up
// source may recurse: a closure that runs a nested loop (a modal dialog) lets the
// closures after it run inside that loop, still in queue order.
struct Dispatcher {
  std::mutex mutex;
  std::deque<Closure> queue;  // guarded by mutex
  guint wake_id = 0;          // guarded by mutex; the pending wake-up source, or 0
  bool shut_down = false;     // guarded by mutex
  // Zero until bound: the process's initial thread counts as the main one.
  std::atomic<pid_t> main_tid{0};
};

// Never destroyed: worker threads may still post while the process exits.
Dispatcher& dispatcher() {
  static Dispatcher* const d = new Dispatcher;
  return *d;
}

pid_t current_tid() {
  thread_local const pid_t tid = gettid();
  return tid;
}

void run_guarded(Closure& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "framekit: a main-thread closure threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "framekit: a main-thread closure threw a non-standard exception\n");
  }
}

// What a wake-up source carries, owned by its destroy notify. Its fields are guarded by
// the dispatcher's lock: GLib hands the source across threads, but its own locking is
// invisible to ThreadSanitizer.
struct Wake {
  guint id = 0;
};

gboolean drain(gpointer data) {
  const auto* wake = static_cast<const Wake*>(data);
  auto& d = dispatcher();
  std::unique_lock lock(d.mutex);
  // One turn runs what was queued when it began, so a steady stream of posts cannot
  // keep the loop from its other sources.
  for (std::size_t n = d.queue.size(); n > 0 && !d.queue.empty() && !d.shut_down; --n) {
    Closure fn = std::move(d.queue.front());
    d.queue.pop_front();
    lock.unlock();
    run_guarded(fn);
    fn = nullptr;  // captures go outside the lock, as they may post again
    lock.lock();
  }
  if (!d.queue.empty() && !d.shut_down) return G_SOURCE_CONTINUE;
  if (d.wake_id == wake->id) d.wake_id = 0;
  return G_SOURCE_REMOVE;
}

void wake_destroyed(gpointer data) {
  auto* wake = static_cast<Wake*>(data);
  {
    auto& d = dispatcher();
    std::lock_guard lock(d.mutex);
    // A source removed before it ran must not leave later posts believing a wake-up
    // is still on its way.
    if (d.wake_id == wake->id) d.wake_id = 0;
  }
  delete wake;
}

// Called with the dispatcher's lock held.
guint add_wake() {
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_can_recurse(source, TRUE);
  auto* wake = new Wake;
  g_source_set_callback(source, drain, wake, wake_destroyed);
  wake->id = g_source_attach(source, nullptr);
  return wake->id;
}

}  // namespace

bool on_main_thread() {
  const pid_t bound = dispatcher().main_tid.load(std::memory_order_acquire);
  return current_tid() == (bound != 0 ? bound : getpid());
}

void on_main(std::move_only_function<void()> fn) {
  auto& d = dispatcher();
  {
    std::unique_lock lock(d.mutex);
    if (!d.shut_down) {
      if (on_main_thread()) {
        lock.unlock();
        run_guarded(fn);
        return;
      }
      d.queue.push_back(std::move(fn));
      if (d.wake_id == 0) d.wake_id = add_wake();
      return;
    }
  }
  // Shut down: the closure is destroyed here, outside the lock, since its captures'
  // destructors may post again.
  fn = nullptr;
}

namespace internal {

void dispatch_bind_main_thread() {
  auto& d = dispatcher();
  d.main_tid.store(current_tid(), std::memory_order_release);
  std::lock_guard lock(d.mutex);
  d.shut_down = false;
}

void dispatch_shutdown() {
  auto& d = dispatcher();
  std::deque<Closure> dropped;
  guint wake_id = 0;
  {
    std::lock_guard lock(d.mutex);
    d.shut_down = true;
    dropped.swap(d.queue);
    std::swap(wake_id, d.wake_id);
  }
  if (wake_id != 0) g_source_remove(wake_id);
  // Outside the lock: a dropped closure's captures may call on_main as they go.
  dropped.clear();
}

}  // namespace internal
}  // namespace framekit
