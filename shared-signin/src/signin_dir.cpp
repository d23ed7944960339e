#include "shared_signin/signin_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/env.hpp"

namespace velto::signin {
namespace {

// The low 32 bits of 64-bit FNV-1a, as the ecosystem's other applications name the folder.
std::uint32_t home_hash(std::string_view home) {
  std::uint32_t h = 0x84222325u;
  for (const unsigned char b : home) h = (h ^ b) * 0x1b3u;
  return h;
}

}  // namespace

std::int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::filesystem::path signin_dir() {
  if (auto own = platform::env_var_os("VELTO_SIGNIN_DIR"); own && !own->empty()) {
    return std::filesystem::path(*own);
  }
  std::string base;
  if (auto runtime = platform::env_var_os("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    base = *runtime;
  } else if (auto tmp = platform::env_var_os("TMPDIR")) {
    // An empty TMPDIR is kept: the folder is then relative to the current directory, as
    // the other applications of the ecosystem compute it.
    base = *tmp;
  } else {
    base = "/tmp";
  }
  const std::string home = platform::env_var("HOME").value_or("");
  char name[32];
  std::snprintf(name, sizeof name, "velto-signin-%08x", static_cast<unsigned>(home_hash(home)));
  return std::filesystem::path(base) / name;
}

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

platform::IoError last_os_error() {
  const int code = errno;
  char buffer[256];
  // The GNU strerror_r, safe on any thread.
  return platform::IoError{code, ::strerror_r(code, buffer, sizeof buffer)};
}

std::expected<void, platform::IoError> create_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    errno = EEXIST;
    return std::unexpected(last_os_error());
  }
  if (errno != ENOENT) return std::unexpected(last_os_error());
  const auto parent = dir.parent_path();
  if (parent == dir) return std::unexpected(last_os_error());
  if (auto made = create_private_dir(parent); !made) return made;
  // Another process may have made it meanwhile.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_os_error());
}

std::expected<UniqueFd, platform::IoError> open_private_dir(const std::filesystem::path& dir,
                                                            bool set_mode) {
  // O_NOFOLLOW refuses a symbolic link at the directory's own name; links higher up the
  // path are followed, as a look at the entry itself would allow.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  const bool ours = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ours && set_mode && (st.st_mode & 07777) != 0700) {
    if (::fchmod(fd.get(), 0700) == 0 && ::fstat(fd.get(), &st) != 0) {
      return std::unexpected(last_os_error());
    }
  }
  if (!ours || (st.st_mode & 077) != 0) {
    return std::unexpected(platform::IoError{0, "the sign-in directory is not private"});
  }
  return fd;
}

}  // namespace velto::signin
