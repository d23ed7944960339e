// File-system rules for folders that must stay private to the user: their creation, an
// open that never follows a symbolic link at their name, and opens of the files inside
// relative to that handle, so a folder swapped after its test is never used.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

/// An operating-system error, or one of ours.
struct IoError {
  int code = 0;  // errno; 0 for an error of our own (its text in `message`)
  std::string message;
};

/// The system message followed by " (os error N)"; our own messages as they are.
std::string io_error_text(const IoError& error);

/// The error `code` with the system's text; safe on any thread.
IoError os_error(int code);

/// The error of the failed call that set errno.
IoError last_os_error();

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

/// Creates `dir` and any missing parents, each new one with mode 0700; an existing
/// directory is no error. An empty path is the current directory and is left alone.
std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir);

/// Opens `dir` as a handle (O_PATH, so a folder without read permission opens too),
/// never through a symbolic link at its own name: a link there gives ELOOP. With
/// `set_mode`, a directory that the effective user owns is made 0700 through the handle
/// first. Then the folder test: a directory owned by the effective user with no
/// permission bits for group or others; a folder that fails it gives `not_private` as
/// the error's text.
std::expected<UniqueFd, IoError> open_private_dir(const std::filesystem::path& dir, bool set_mode,
                                                  std::string_view not_private);

/// Opens `name` inside the folder `dir_fd` with `flags` (O_RDONLY, O_WRONLY | O_CREAT, ...)
/// and `mode` for a new file, refusing a symbolic link at the name (ELOOP) and anything
/// that is not a regular file, a FIFO included, which cannot hang the call.
std::expected<UniqueFd, IoError> open_file_at(int dir_fd, const char* name, int flags,
                                              mode_t mode = 0666);

/// The status of `name` inside the folder `dir_fd`, of a symbolic link itself, not its target.
std::expected<struct stat, IoError> stat_at(int dir_fd, const char* name);

/// The status of the open file `fd`.
std::expected<struct stat, IoError> stat_of(int fd);

/// Removes the file (or link) `name` inside the folder `dir_fd`.
std::expected<void, IoError> remove_file_at(int dir_fd, const char* name);

/// Writes every byte, retrying interrupted writes; a write that writes nothing ends the
/// attempt with an error.
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

/// Reads to the end of the file, or to `limit` bytes when it is longer: the caller
/// tells a longer file by asking for one byte more than it accepts.
std::expected<std::string, IoError> read_up_to(int fd, std::size_t limit);

}  // namespace platform
