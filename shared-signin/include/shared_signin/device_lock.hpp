// The device lock: a file whose exclusive creation serialises the shared sign-in work of
// every process and thread of the user on this machine. The file protocol (exclusive
// create, a pid line, abandoned after 20 s) is shared with the ecosystem's other
// applications and must not change.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>

#include "shared_signin/signin_dir.hpp"

namespace velto::signin {

/// Why `acquire_device_lock` gave no lock. Callers report either kind as "busy".
struct LockError {
  enum Kind { TimedOut, Io };
  Kind kind = Io;
  std::string text;  // Io only: the system's error text
};

/// The guard of a held device lock. Move-only; releases when it goes away.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_; }

  /// Removes the lock file, but only while it is still the file this guard created: a
  /// holder that kept it past 20 s may find another taker's newer lock there, which stays.
  /// Failures are ignored. Runs once; later calls do nothing.
  void release();

 private:
  friend std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path&,
                                                                  std::chrono::nanoseconds);
  struct Identity {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
  };
  DeviceLock(std::filesystem::path path, platform::UniqueFd dir_fd, Identity identity)
      : path_(std::move(path)), dir_fd_(std::move(dir_fd)), identity_(identity), held_(true) {}

  std::filesystem::path path_;
  platform::UniqueFd dir_fd_;  // the directory the file was created in, whatever its path means later
  Identity identity_;
  bool held_ = false;
};

/// Takes the lock in `dir` (created 0700 when missing, and refused unless private),
/// polling every 40 ms while another holder's fresh file is present. At least one attempt
/// is made, also with a zero time-out; the time-out is looked at only after a failed one.
std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::nanoseconds timeout);

/// Whether a lock file last modified at `mtime` counts as abandoned at wall-clock `now`:
/// more than 20 s old, seconds and nanoseconds compared. A future time is fresh.
bool lock_file_is_stale(const timespec& mtime, const timespec& now);

}  // namespace velto::signin
