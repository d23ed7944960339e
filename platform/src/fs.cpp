#include "platform/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

std::string io_error_text(const IoError& error) {
  if (error.code == 0) return error.message;
  return error.message + " (os error " + std::to_string(error.code) + ")";
}

IoError os_error(int code) {
  char buffer[256];
  // The GNU strerror_r: it returns the text, which need not be in the buffer.
  return IoError{code, ::strerror_r(code, buffer, sizeof buffer)};
}

IoError last_os_error() { return os_error(errno); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno == EEXIST) {
    // Only whether something usable is there; the folder test comes with the open.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(os_error(EEXIST));
  }
  if (errno != ENOENT) return std::unexpected(last_os_error());
  const auto parent = dir.parent_path();
  if (parent.empty() || parent == dir) return std::unexpected(last_os_error());
  if (auto made = create_private_dir(parent); !made) return made;
  // Another process may have made it meanwhile.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_os_error());
}

std::expected<UniqueFd, IoError> open_private_dir(const std::filesystem::path& dir, bool set_mode,
                                                  std::string_view not_private) {
  // O_NOFOLLOW refuses a link at the folder's own name; links higher up the path are
  // followed, as a look at the entry itself allows.
  UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int code = errno;
    struct stat st {};
    // With O_DIRECTORY a link gives ENOTDIR, as a file would; say which it was.
    if (code == ENOTDIR && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(os_error(ELOOP));
    }
    return std::unexpected(os_error(code));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  const bool ours = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ours && set_mode && (st.st_mode & 07777) != 0700) {
    // fchmod refuses an O_PATH handle; the handle's own entry in /proc names the same
    // folder whatever its path means now. A failure shows in the test below.
    const std::string own = "/proc/self/fd/" + std::to_string(fd.get());
    if (::chmod(own.c_str(), 0700) == 0 && ::fstat(fd.get(), &st) != 0) {
      return std::unexpected(last_os_error());
    }
  }
  if (!ours || (st.st_mode & 077) != 0) {
    return std::unexpected(IoError{0, std::string(not_private)});
  }
  return fd;
}

std::expected<UniqueFd, IoError> open_file_at(int dir_fd, const char* name, int flags,
                                              mode_t mode) {
  UniqueFd fd(::openat(dir_fd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{0, "not a regular file"});
  // Non-blocking was only for the open; reads and writes of a regular file never block on it.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

std::expected<struct stat, IoError> stat_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(last_os_error());
  }
  return st;
}

std::expected<struct stat, IoError> stat_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  return st;
}

std::expected<void, IoError> remove_file_at(int dir_fd, const char* name) {
  if (::unlinkat(dir_fd, name, 0) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) return std::unexpected(IoError{0, "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<std::string, IoError> read_up_to(int fd, std::size_t limit) {
  std::string content;
  char buffer[4096];
  while (content.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace platform
