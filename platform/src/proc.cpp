#include "platform/proc.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

extern char** environ;

namespace platform {
namespace {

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
  posix_spawn_file_actions_init(&actions);
  const std::pair<Stdio, int> streams[] = {{command.stdin_mode, STDIN_FILENO},
                                           {command.stdout_mode, STDOUT_FILENO},
                                           {command.stderr_mode, STDERR_FILENO}};
  for (const auto& [mode, fd] : streams) {
    if (mode == Stdio::null) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                       fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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
  const auto pid = start(command);
  if (!pid) return std::unexpected(pid.error());
  // One small thread per child waits for its end, so it never stays a zombie; the
  // child is not tied to us in any other way and outlives this process.
  std::thread([pid = *pid] { (void)wait_for(pid); }).detach();
  return {};
}

std::expected<std::string, IoError> env_current_exe() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return std::unexpected(os_error(errno));
  if (static_cast<size_t>(n) == sizeof buf) return std::unexpected(os_error(ENAMETOOLONG));
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace platform
