// The one installer download in progress, shared by the three installer commands.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velto {

class DownloadSlot {
 public:
  struct Fields {
    std::optional<std::string> file_path;  // none until the first successful begin
    std::uint64_t announced_total = 0;     // 0: not announced
    std::uint64_t bytes_received = 0;
  };

  /// The fields while the slot's mutex is held. A holder that leaves by an exception
  /// poisons the slot: the fields may be half-changed, so nobody uses them again.
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (!slot_) return;
      if (std::uncaught_exceptions() > exceptions_) slot_->poisoned_ = true;
      slot_->mutex_.unlock();
    }
    Fields& operator*() const { return slot_->fields_; }
    Fields* operator->() const { return &slot_->fields_; }

   private:
    friend class DownloadSlot;
    explicit Lock(DownloadSlot& slot) : slot_(&slot), exceptions_(std::uncaught_exceptions()) {}
    DownloadSlot* slot_;
    int exceptions_;
  };

  /// Waits for the mutex; none (and the mutex released) when the slot is poisoned.
  std::optional<Lock> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Lock(*this);
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // under mutex_
  Fields fields_;          // under mutex_
};

}  // namespace velto
