#include "shared_signin/device_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include "shared_signin/signin_dir.hpp"

namespace velto::signin {
namespace {

constexpr char kLockName[] = "device.lock";
constexpr std::chrono::milliseconds kPollInterval{40};
constexpr std::int64_t kStaleAfterNs = 20'000'000'000;

LockError io_failure(const platform::IoError& error) {
  return LockError{LockError::Io, platform::io_error_text(error)};
}

timespec wall_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Removes the lock file if it is abandoned; true when the caller should try again at once.
// Waiters that find one abandoned file together must not each remove "the" file: a later
// one would remove the lock that the first has just taken in its place. So the look and
// the removal are one step under an advisory lock on the directory itself, which only
// takeovers hold, and only for that step.
bool remove_if_stale(int dir_fd) {
  // Best effort: a directory that cannot be opened for it is taken over as before.
  const platform::UniqueFd dir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool serialised = dir && ::flock(dir.get(), LOCK_EX) == 0;
  bool again = false;
  // The entry's own time, not a link target's: a link at the name is never followed.
  if (const auto st = platform::stat_at(dir_fd, kLockName);
      st && lock_file_is_stale(st->st_mtim, wall_clock_now())) {
    const auto removed = platform::remove_file_at(dir_fd, kLockName);
    // A stale entry that cannot be removed would otherwise be retried at once for ever;
    // waiting for it like a fresh one keeps the call bounded by the time-out.
    again = removed || removed.error().code == ENOENT;
  }
  if (serialised) (void)::flock(dir.get(), LOCK_UN);
  return again;
}

}  // namespace

bool lock_file_is_stale(const timespec& mtime, const timespec& now) {
  // 128 bits, so no file time, however odd, overflows the difference.
  const __int128 age = (static_cast<__int128>(now.tv_sec) - mtime.tv_sec) * 1'000'000'000 +
                       (static_cast<__int128>(now.tv_nsec) - mtime.tv_nsec);
  return age > kStaleAfterNs;
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      dir_fd_(std::move(other.dir_fd_)),
      identity_(other.identity_),
      held_(std::exchange(other.held_, false)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    dir_fd_ = std::move(other.dir_fd_);
    identity_ = other.identity_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void DeviceLock::release() {
  if (!held_) return;
  held_ = false;
  if (identity_.known) {
    const auto st = platform::stat_at(dir_fd_.get(), kLockName);
    if (!st) return;
    // The modification time is compared too: a file system may give a newer lock the inode
    // number that ours had, but never our file's time, since the holder never touches it.
    if (st->st_dev != identity_.dev || st->st_ino != identity_.ino ||
        st->st_mtim.tv_sec != identity_.mtime.tv_sec ||
        st->st_mtim.tv_nsec != identity_.mtime.tv_nsec) {
      return;
    }
  }
  (void)platform::remove_file_at(dir_fd_.get(), kLockName);
}

std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::nanoseconds timeout) {
  if (auto made = platform::create_private_dir(dir); !made) {
    return std::unexpected(io_failure(made.error()));
  }
  // The mode is set through the handle before anything inside is opened, so an own
  // directory of mode 0300, 0100 or 0000 is repaired rather than refused.
  auto dir_fd = open_signin_dir(dir, /*set_mode=*/true);
  if (!dir_fd) return std::unexpected(io_failure(dir_fd.error()));

  auto path = dir / kLockName;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto fd = platform::open_file_at(dir_fd->get(), kLockName, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd) {
      (void)platform::write_all(fd->get(), std::to_string(::getpid()) + "\n");
      DeviceLock::Identity identity;
      if (const auto st = platform::stat_of(fd->get())) {
        identity = {true, st->st_dev, st->st_ino, st->st_mtim};
      }
      return DeviceLock(std::move(path), std::move(*dir_fd), identity);
    }
    if (fd.error().code != EEXIST) return std::unexpected(io_failure(fd.error()));

    if (remove_if_stale(dir_fd->get())) continue;
    if (std::chrono::steady_clock::now() - start >= timeout) {
      return std::unexpected(LockError{LockError::TimedOut, {}});
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace velto::signin
