// Test support: temporary folders, and runs of the test binary itself as a child, also as
// an unprivileged user, so that file-mode cases mean something when the suite runs as root.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace velto::testing {

/// The user that file-mode cases run as: nobody when this process is root (who passes
/// every permission check), else this process's own user.
inline uid_t unprivileged_uid() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }
inline gid_t unprivileged_gid() { return ::geteuid() == 0 ? 65534 : ::getegid(); }

/// The wrapper that starts a program as `unprivileged_uid()`; empty when no change is needed.
inline std::vector<std::string> unprivileged_wrapper() {
  if (::geteuid() != 0) return {};
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

/// A fresh folder, removed with all it holds. With `for_unprivileged` it lies in /tmp
/// (the test session's own temporary folder is closed to other users) and belongs to
/// `unprivileged_uid()`.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "velto-test", bool for_unprivileged = false) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base =
        !for_unprivileged && tmp != nullptr && *tmp != '\0' ? std::string(tmp) : "/tmp";
    std::string pattern = base + "/" + std::string(prefix) + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    if (for_unprivileged &&
        (::chown(pattern.c_str(), unprivileged_uid(), unprivileged_gid()) != 0 ||
         ::chmod(pattern.c_str(), 0700) != 0)) {
      remove();
    }
  }
  ~TempDir() { remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  void remove() {
    if (path_.empty()) return;
    // A child may have left folders without permission bits; give them back first.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        ::chmod(it->path().c_str(), 0700);
      }
    }
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
  std::filesystem::path path_;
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

/// This test binary, running only `test_name`, with `extra_env`, under `wrapper` (a
/// program and its arguments that start the binary); waits for it.
inline ChildResult run_self(const std::string& test_name,
                            const std::map<std::string, std::string>& extra_env,
                            const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> argv = wrapper;
  argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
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

/// True when `output` holds a report of AddressSanitizer, LeakSanitizer or
/// UndefinedBehaviorSanitizer. A sanitized child reports after its own last line, and may
/// be run with an exit code of its choosing, so the text is what tells.
inline bool sanitizer_reported(std::string_view output) {
  return output.find("ERROR: AddressSanitizer") != std::string_view::npos ||
         output.find("ERROR: LeakSanitizer") != std::string_view::npos ||
         output.find("runtime error:") != std::string_view::npos;
}

/// True when a `run_self` child really ran its one test and it passed (a skip exits 0 too)
/// with no sanitizer's report.
inline bool child_passed(const ChildResult& r) {
  return r.exit_code == 0 && r.output.find("[  PASSED  ] 1 test.") != std::string::npos &&
         r.output.find("[  SKIPPED ]") == std::string::npos && !sanitizer_reported(r.output);
}

/// The value of the variable through which a parent tells a child which of the otherwise
/// skipped cases it is, or the empty text.
inline std::string child_role(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

}  // namespace velto::testing
