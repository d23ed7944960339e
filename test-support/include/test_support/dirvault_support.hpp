// Helpers of the sign-in directory, lock and vault tests: temporary folders, environment
// that is put back, the isolation check, and runs of this test binary as a child.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/child.hpp"

namespace velto::signin::testing {

namespace fs = std::filesystem;

/// A fresh folder under the temporary directory, removed with all it holds.
class TempDir : public velto::testing::TempDir {
 public:
  TempDir() : velto::testing::TempDir("velto-dirvault") {}
};

using velto::testing::child_passed;
using velto::testing::ChildResult;
using velto::testing::run_self;
using velto::testing::spawn;
using velto::testing::wait_exit_code;

/// Sets or unsets variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

/// Writes, under `root`, the configuration of a session bus with no service folder:
/// nothing can be activated on it, so it has no Secret Service. Gives the file's path.
inline fs::path write_bus_without_services(const fs::path& root) {
  const auto bus_dir = root / "bus";
  fs::create_directories(bus_dir);
  fs::permissions(bus_dir, fs::perms::owner_all);
  const auto config = root / "session.conf";
  write_file(config, R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + bus_dir.string() +
                         R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  return config;
}

/// Why this process must not touch a credential store, or none when HOME and
/// XDG_RUNTIME_DIR lie in a temporary folder and a session bus of its own is set.
inline std::optional<std::string> not_isolated() {
  const auto under_temp = [](const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return false;
    std::error_code ec;
    const std::string real = fs::canonical(value, ec).string();
    if (ec) return false;
    std::vector<std::string> roots = {"/tmp/", "/var/tmp/", "/dev/shm/"};
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
      const std::string t = fs::weakly_canonical(tmp, ec).string();
      if (!ec && t != "/") roots.push_back(t + "/");
    }
    for (const auto& root : roots) {
      if (real.starts_with(root)) return true;
    }
    return false;
  };
  if (!under_temp("HOME") || !under_temp("XDG_RUNTIME_DIR")) {
    return "HOME and XDG_RUNTIME_DIR must lie in a temporary folder; run under tools/test-session";
  }
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0' || std::string(bus).find("/run/user/") != std::string::npos) {
    return "needs a private D-Bus session; run under tools/test-session";
  }
  return std::nullopt;
}

/// Holds the test session's credential store for one test. CTest runs test processes in
/// parallel inside one session, and every test of the shared entry reads and writes the
/// same item; tests of other files that use the item should take this lock too.
class SessionKeyringLock {
 public:
  SessionKeyringLock() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return;
    const std::string path = std::string(runtime) + "/velto-test-keyring.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~SessionKeyringLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SessionKeyringLock(const SessionKeyringLock&) = delete;
  SessionKeyringLock& operator=(const SessionKeyringLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// The environment variable that tells a child which of the otherwise skipped cases to run.
inline constexpr char kChildRole[] = "VELTO_DIRVAULT_CHILD";

inline bool child_role_is(const char* role) {
  const char* value = std::getenv(kChildRole);
  return value != nullptr && std::string(value) == role;
}

}  // namespace velto::signin::testing
