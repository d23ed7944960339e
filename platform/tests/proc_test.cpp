#include "platform/proc.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "proc_internal.hpp"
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

// This process's standard output goes into a pipe while the holder lives, so the children
// started meanwhile write there; `finish` gives what they wrote once the last has closed it.
class ChildrenStdout {
 public:
  ChildrenStdout() {
    std::fflush(stdout);
    if (::pipe2(ends_, O_CLOEXEC) != 0) return;
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || ::dup2(ends_[1], STDOUT_FILENO) < 0) restore();
  }
  ChildrenStdout(const ChildrenStdout&) = delete;
  ChildrenStdout& operator=(const ChildrenStdout&) = delete;
  ~ChildrenStdout() {
    restore();
    if (ends_[0] >= 0) ::close(ends_[0]);
  }

  bool redirected() const { return saved_ >= 0; }

  std::string finish() {
    restore();
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while (ends_[0] >= 0 &&
           ((n = ::read(ends_[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    if (ends_[1] >= 0) ::close(ends_[1]);
    ends_[1] = -1;
  }

  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

struct StartCase {
  const char* name;
  std::function<bool(const Command&)> start;  // true once the child has started
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

// This process ignores SIGPIPE, blocks SIGUSR2 in the calling thread and holds a descriptor
// open across exec, as the program may (by its own choice or a library's).
class FreshChild : public ::testing::TestWithParam<StartCase> {
 protected:
  void SetUp() override {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe_action_), 0);
    pipe_action_set_ = true;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask_), 0);
    mask_set_ = true;
    inheritable_ = UniqueFd(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(inheritable_);
    ASSERT_EQ(::fcntl(inheritable_.get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  void TearDown() override {
    if (pipe_action_set_) ::sigaction(SIGPIPE, &old_pipe_action_, nullptr);
    if (mask_set_) ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  struct sigaction old_pipe_action_ = {};
  bool pipe_action_set_ = false;
  sigset_t old_mask_ = {};
  bool mask_set_ = false;
  UniqueFd inheritable_;
};

// What the child started by `start` wrote to its standard output, once it has closed it;
// nothing when it did not start.
std::optional<std::string> output_of(const StartCase& start, const Command& command) {
  ChildrenStdout captured;
  if (!captured.redirected()) return std::nullopt;
  const bool started = start.start(command);
  std::string out = captured.finish();
  if (!started) return std::nullopt;
  return out;
}

// Each probe reports on itself as started. cat is the child itself, not a shell's: the shell
// clears its signal mask for what it forks. The shell lists its own descriptors from a child
// (find), so the listing holds nothing that the listing opened.
TEST_P(FreshChild, BeginsWithDefaultSignalsAndOnlyTheStandardStreams) {
  const auto status = output_of(GetParam(), {.program = "cat", .args = {"/proc/self/status"}});
  ASSERT_TRUE(status.has_value());
  // The standard signals are 1 to 31, bit N-1 of the masks.
  constexpr unsigned long long kStandard = (1ULL << 31) - 1;
  std::istringstream lines(*status);
  std::string line;
  int masks_seen = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("SigIgn:") || line.starts_with("SigBlk:")) {
      ++masks_seen;
      EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16) & kStandard, 0u) << line;
    }
  }
  EXPECT_EQ(masks_seen, 2) << *status;

  const auto listing = output_of(
      GetParam(), {.program = "sh",
                   .args = {"-c", "find /proc/$$/fd/ -mindepth 1 -maxdepth 1 -printf '%f\\n'"}});
  ASSERT_TRUE(listing.has_value());
  std::vector<int> fds;
  std::istringstream entries(*listing);
  for (int fd = 0; entries >> fd;) fds.push_back(fd);
  // The pipe, as the child's standard output, must be among what it lists.
  EXPECT_NE(std::find(fds.begin(), fds.end(), STDOUT_FILENO), fds.end()) << *listing;
  for (const int fd : fds) EXPECT_LE(fd, STDERR_FILENO) << *listing;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FreshChild,
    ::testing::Values(StartCase{"status",
                                [](const Command& c) {
                                  const auto r = process_status(c);
                                  return r.has_value() && r->success();
                                }},
                      // Not waited for: its end shows as the end of its output.
                      StartCase{"spawn",
                                [](const Command& c) { return process_spawn(c).has_value(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A spawn whose waiting thread cannot be had fails with nothing started, since a child that
// ran would have written to the pipe; a started child is never reported as a failure. Neither
// leaves a zombie.
TEST(ProcessSpawn, FailsWithNothingStartedWhenNoWaiterCanBeHad) {
  for (const bool waiter_fails : {true, false}) {
    SCOPED_TRACE(waiter_fails ? "the waiter fails to start" : "the waiter starts");
    if (waiter_fails) internal::fail_next_waiter_start(EAGAIN);
    ChildrenStdout captured;
    ASSERT_TRUE(captured.redirected());
    const auto started = process_spawn({.program = "echo", .args = {"started"}});
    const std::string out = captured.finish();
    if (waiter_fails) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().code, EAGAIN);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_TRUE(started.has_value());
      EXPECT_EQ(out, "started\n");
    }
    EXPECT_EQ(velto::testing::zombie_children_after_reaping(), 0);
  }
}

TEST(CurrentExe, IsThisTestProgram) {
  const auto exe = env_current_exe();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->ends_with("platform_tests"));
}

}  // namespace
}  // namespace platform
