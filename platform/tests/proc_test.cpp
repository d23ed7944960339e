#include "platform/proc.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace platform {
namespace {

// Children of this process that have ended but were not reaped.
int zombie_children() {
  int zombies = 0;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == self) ++zombies;
  }
  return zombies;
}

TEST(ProcessStatus, ReportsExitCodesAndStartFailures) {
  const auto ok = process_status({.program = "true"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->success());
  const auto fail = process_status({.program = "sh", .args = {"-c", "exit 3"}});
  ASSERT_TRUE(fail.has_value());
  EXPECT_TRUE(fail->exited);
  EXPECT_EQ(fail->code, 3);
  const auto killed = process_status({.program = "sh", .args = {"-c", "kill -9 $$"}});
  ASSERT_TRUE(killed.has_value());
  EXPECT_FALSE(killed->exited);
  EXPECT_FALSE(killed->success());

  const auto missing = process_status({.program = "velto-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(io_error_text(missing.error()), "No such file or directory (os error 2)");
}

TEST(ProcessStatus, RefusesNulBytesBeforeStarting) {
  const auto r = process_status({.program = "true", .args = {std::string("a\0b", 3)}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(io_error_text(r.error()), "nul byte found in provided data");
}

TEST(ProcessStatus, NullStreamsDiscardOutput) {
  // With stdout discarded, a write to it still succeeds (exit 0).
  const auto r =
      process_status({.program = "sh", .args = {"-c", "echo hidden"}, .stdout_mode = Stdio::null});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->success());
}

TEST(ProcessSpawn, LeavesNoZombies) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(process_spawn({.program = "true"}).has_value());
  // The children end at once; give their reapers a moment, then count.
  int zombies = 0;
  for (int tries = 0; tries < 200; ++tries) {
    zombies = zombie_children();
    if (zombies == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(zombies, 0);
}

TEST(ProcessSpawn, ReportsStartFailure) {
  const auto r = process_spawn({.program = "/nonexistent/velto"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ENOENT);
}

TEST(CurrentExe, IsThisTestProgram) {
  const auto exe = env_current_exe();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->ends_with("platform_tests"));
}

}  // namespace
}  // namespace platform
