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

extern char** environ;

namespace velto::signin::testing {

namespace fs = std::filesystem;

/// A fresh folder under the temporary directory, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velto-dirvault.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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

/// What a finished child left.
struct ChildResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string output;  // standard output and error, when captured
};

/// Starts `argv` with the environment plus `extra_env`; its output goes to `output_fd`
/// when that is not negative.
inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& extra_env, int output_fd = -1) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (!extra_env.contains(entry.substr(0, eq))) env_text.push_back(entry);
  }
  for (const auto& [name, value] : extra_env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (output_fd >= 0) {
      ::dup2(output_fd, STDOUT_FILENO);
      ::dup2(output_fd, STDERR_FILENO);
    }
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

inline int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// This test binary, running only `test_name`, with `extra_env`; waits for it.
inline ChildResult run_self(const std::string& test_name,
                            const std::map<std::string, std::string>& extra_env,
                            const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> argv = wrapper;
  argv.push_back(fs::read_symlink("/proc/self/exe").string());
  argv.push_back("--gtest_filter=" + test_name);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = spawn(argv, extra_env, fds[1]);
  ::close(fds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  result.exit_code = pid > 0 ? wait_exit_code(pid) : -1;
  return result;
}

/// True when a `run_self` child really ran its one test and it passed (a skip exits 0 too).
inline bool child_passed(const ChildResult& r) {
  return r.exit_code == 0 && r.output.find("[  PASSED  ] 1 test.") != std::string::npos &&
         r.output.find("[  SKIPPED ]") == std::string::npos;
}

/// The environment variable that tells a child which of the otherwise skipped cases to run.
inline constexpr char kChildRole[] = "VELTO_DIRVAULT_CHILD";

inline bool child_role_is(const char* role) {
  const char* value = std::getenv(kChildRole);
  return value != nullptr && std::string(value) == role;
}

}  // namespace velto::signin::testing
