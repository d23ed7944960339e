#include "platform/proc.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "test_support/zombies.hpp"

namespace platform {
namespace {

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
  EXPECT_EQ(velto::testing::zombie_children_after_reaping(), 0);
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
