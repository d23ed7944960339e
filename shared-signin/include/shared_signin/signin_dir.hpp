// The per-user sign-in directory that all of the ecosystem's desktop applications share,
// and the wall-clock milliseconds its files and the shared record carry.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/proc.hpp"

namespace velto::signin {

/// Wall-clock milliseconds since the Unix epoch, rounded down; 0 before the epoch.
std::int64_t now_ms();

/// The sign-in directory's path: VELTO_SIGNIN_DIR when set and not empty, else a name
/// derived from HOME inside XDG_RUNTIME_DIR or the temporary directory. Never creates it.
std::filesystem::path signin_dir();

/// An open file descriptor, closed when the holder goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

/// The error of the failed call that set errno, with the system's text.
platform::IoError last_os_error();

/// Creates dir and any missing parents with mode 0700; an existing directory is no error.
std::expected<void, platform::IoError> create_private_dir(const std::filesystem::path& dir);

/// Opens dir without following a symbolic link at its own name and applies the directory
/// test: a directory owned by the effective user with no group or other permission bits.
/// With `set_mode` the mode is first made 0700 through the open handle, so a link's target
/// is never changed. Files inside are opened relative to the handle, so a directory swapped
/// after the test is never used.
std::expected<UniqueFd, platform::IoError> open_private_dir(const std::filesystem::path& dir,
                                                            bool set_mode);

}  // namespace velto::signin
