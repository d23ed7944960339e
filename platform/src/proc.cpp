#include "platform/proc.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <future>
#include <new>
#include <system_error>
#include <thread>

#include "proc_internal.hpp"

extern char** environ;

namespace platform {
namespace {

std::atomic<int> next_waiter_failure{0};  // an errno value, for tests

// Sets up a child that begins as a fresh process would, not with what this process has
// come to: every signal at its default action (an exec keeps ignored ones ignored, and the
// program ignores SIGPIPE), none blocked whatever the calling thread blocks, and no descriptor
// beyond the three streams, whatever a library opened without close-on-exec. The first failing
// step's error, or 0.
int describe_child(const Command& command, posix_spawn_file_actions_t& actions,
                   posix_spawnattr_t& attr) {
  // glibc's full set leaves out its own internal signals; SIGKILL and SIGSTOP, whose action
  // cannot be set, are passed over without an error.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  int rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const std::pair<Stdio, int> streams[] = {{command.stdin_mode, STDIN_FILENO},
                                           {command.stdout_mode, STDOUT_FILENO},
                                           {command.stderr_mode, STDERR_FILENO}};
  for (const auto& [mode, fd] : streams) {
    if (rc == 0 && mode == Stdio::null) {
      rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                            fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  return rc;
}

// A started child with the pid to wait for.
std::expected<pid_t, IoError> start(const Command& command) {
  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  for (const auto& arg : argv_text) {
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(IoError{0, "nul byte found in provided data"});
    }
  }
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    return std::unexpected(os_error(rc));
  }
  posix_spawnattr_t attr;
  if (const int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(os_error(rc));
  }
  pid_t pid = 0;
  int rc = describe_child(command, actions, attr);
  if (rc == 0) rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(os_error(rc));
  return pid;
}

std::expected<int, IoError> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  return status;
}

// One small thread per spawned child waits for its end, so it never stays a zombie; the
// child is not tied to us in any other way and outlives this process. The thread is made
// before the child starts: when none can be had (thread limit, memory), the spawn fails with
// nothing started, and once the child runs, handing its pid over cannot fail. The pid is 0
// when nothing started.
std::expected<std::promise<pid_t>, IoError> start_waiter() {
  try {
    std::promise<pid_t> child;
    auto handed = child.get_future();
    if (const int error = next_waiter_failure.exchange(0); error != 0) {
      // As std::thread fails when it cannot make a thread.
      throw std::system_error(error, std::generic_category());
    }
    std::thread([handed = std::move(handed)]() mutable {
      try {
        if (const pid_t pid = handed.get(); pid > 0) (void)wait_for(pid);
      } catch (const std::future_error&) {
        // The start threw before handing anything over: nothing to wait for.
      }
    }).detach();
    return child;
  } catch (const std::system_error& e) {
    return std::unexpected(os_error(e.code().value()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(os_error(ENOMEM));
  }
}

}  // namespace

std::expected<ExitStatus, IoError> process_status(const Command& command) {
  const auto pid = start(command);
  if (!pid) return std::unexpected(pid.error());
  const auto status = wait_for(*pid);
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status)) return ExitStatus{true, WEXITSTATUS(*status)};
  return ExitStatus{false, WTERMSIG(*status)};
}

std::expected<void, IoError> process_spawn(const Command& command) {
  auto child = start_waiter();
  if (!child) return std::unexpected(child.error());
  const auto pid = start(command);
  child->set_value(pid ? *pid : 0);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

std::expected<std::string, IoError> env_current_exe() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return std::unexpected(os_error(errno));
  if (static_cast<size_t>(n) == sizeof buf) return std::unexpected(os_error(ENAMETOOLONG));
  return std::string(buf, static_cast<size_t>(n));
}

namespace internal {

void fail_next_waiter_start(int error) { next_waiter_failure = error; }

}  // namespace internal

}  // namespace platform
