// Child processes: run and wait for a status, or start without waiting. Children
// that are not waited for are still reaped, so a long-running program leaves no
// zombies.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace platform {

enum class Stdio { inherit, null };

struct Command {
  std::string program;  // searched on PATH when it holds no "/"
  std::vector<std::string> args;
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
};

/// How a waited-for child ended.
struct ExitStatus {
  bool exited = false;  // false when ended by a signal
  int code = 0;         // the exit code, or the signal number
  bool success() const { return exited && code == 0; }
};

/// Starts the command and waits for it.
std::expected<ExitStatus, IoError> process_status(const Command& command);

/// Starts the command and lets it run by itself; it is reaped when it ends and is
/// never killed by us.
std::expected<void, IoError> process_spawn(const Command& command);

/// The path of the running program.
std::expected<std::string, IoError> env_current_exe();

}  // namespace platform
