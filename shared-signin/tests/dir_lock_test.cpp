// The sign-in directory's name, the directory test, the device lock and the signed-out
// marker, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/device_lock.hpp"
#include "test_support/dirvault_support.hpp"
#include "shared_signin/marker.hpp"
#include "shared_signin/signin_dir.hpp"

namespace velto::signin {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

timespec wall_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

timespec shifted(timespec t, std::int64_t ns) {
  __int128 total = static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec + ns;
  return timespec{static_cast<time_t>(total / 1'000'000'000),
                  static_cast<long>(total % 1'000'000'000)};
}

// Sets the entry's own modification time (a link's, not its target's).
void set_mtime(const fs::path& path, timespec mtime) {
  const timespec times[2] = {mtime, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::string pid_line() { return std::to_string(getpid()) + "\n"; }

// ---- the directory's name ----

struct DirNameCase {
  const char* name;
  std::optional<std::string> signin_dir, runtime_dir, tmpdir, home;
  std::string expected;
  friend void PrintTo(const DirNameCase& c, std::ostream* os) { *os << c.name; }
};

class SigninDirName : public ::testing::TestWithParam<DirNameCase> {};

TEST_P(SigninDirName, FollowsTheVariables) {
  const auto& c = GetParam();
  EnvGuard env;
  env.set("VELTO_SIGNIN_DIR", c.signin_dir);
  env.set("XDG_RUNTIME_DIR", c.runtime_dir);
  env.set("TMPDIR", c.tmpdir);
  env.set("HOME", c.home);
  EXPECT_EQ(signin_dir().string(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SigninDirName,
    ::testing::Values(
        DirNameCase{"home_unset", {}, "/run/u", {}, {}, "/run/u/velto-signin-84222325"},
        DirNameCase{"home_empty", {}, "/run/u", {}, "", "/run/u/velto-signin-84222325"},
        DirNameCase{
            "home_not_utf8", {}, "/run/u", {}, "/home/\xff", "/run/u/velto-signin-84222325"},
        DirNameCase{"home_user", {}, "/run/u", {}, "/home/user", "/run/u/velto-signin-09ba673d"},
        DirNameCase{"home_root", {}, "/run/u", {}, "/root", "/run/u/velto-signin-d5b83f0a"},
        // The bytes are hashed as they are: a trailing "/" makes another name.
        DirNameCase{"home_slash", {}, "/run/u", {}, "/home/user/", "/run/u/velto-signin-87bd2396"},
        DirNameCase{"own_dir", "/srv/mine", "/run/u", "/t", "/root", "/srv/mine"},
        DirNameCase{"own_dir_relative", "rel/dir", "/run/u", {}, "/root", "rel/dir"},
        DirNameCase{"own_dir_empty", "", "/run/u", {}, "/root", "/run/u/velto-signin-d5b83f0a"},
        DirNameCase{"runtime_empty", {}, "", "/t", "/root", "/t/velto-signin-d5b83f0a"},
        DirNameCase{"runtime_unset", {}, {}, "/t", "/root", "/t/velto-signin-d5b83f0a"},
        DirNameCase{"tmpdir_unset", {}, {}, {}, "/root", "/tmp/velto-signin-d5b83f0a"},
        DirNameCase{"tmpdir_empty", {}, {}, "", "/root", "velto-signin-d5b83f0a"},
        DirNameCase{"runtime_slash", {}, "/run/u/", {}, "/root", "/run/u/velto-signin-d5b83f0a"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the directory test, for all three operations ----

// A fresh temporary folder; the sign-in directory is `dir` inside it.
class SigninDirFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
  fs::path dir() const { return tmp_.path() / "signin"; }
  TempDir tmp_;
};

using DirectoryTest = SigninDirFixture;

TEST_F(DirectoryTest, LockCreatesMissingDirectoryAndParentsPrivate) {
  const auto nested = tmp_.path() / "a" / "b" / "signin";
  auto lock = acquire_device_lock(nested, 0s);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(lock->path(), nested / "device.lock");
}

TEST_F(DirectoryTest, LockTightensOwnLooseDirectoryButMarkerNeverUsesIt) {
  for (const mode_t loose : {0750, 0705, 0777}) {
    std::error_code ignored;
    fs::remove_all(dir(), ignored);
    ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
    write_file(dir() / "signed-out-at", "17\n");
    ASSERT_EQ(chmod(dir().c_str(), loose), 0);
    // The marker's reader and writer only test the directory; a loose one is not used.
    EXPECT_EQ(read_signed_out_at(dir()), 0) << std::oct << loose;
    write_signed_out_at(dir());
    EXPECT_EQ(read_file(dir() / "signed-out-at"), "17\n") << std::oct << loose;
    EXPECT_EQ(mode_of(dir()), loose);

    EXPECT_TRUE(acquire_device_lock(dir(), 0s).has_value()) << std::oct << loose;
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(read_signed_out_at(dir()), 17);
  }
}

// The mode and contents of a folder or file, to show that nothing reached into it.
std::string snapshot(const fs::path& path) {
  std::string out = std::to_string(mode_of(path)) + ";";
  if (!fs::is_directory(fs::symlink_status(path))) return out + read_file(path);
  for (const auto& entry : fs::directory_iterator(path)) {
    out += entry.path().filename().string() + "=" + read_file(entry.path()) + ";";
  }
  return out;
}

struct UnusableDirCase {
  const char* name;
  // Sets up `dir` and gives the folder or file that must stay untouched, or none when this
  // machine cannot build the case.
  std::optional<fs::path> (*make)(const fs::path& dir, const fs::path& tmp);
  friend void PrintTo(const UnusableDirCase& c, std::ostream* os) { *os << c.name; }
};

// A private folder holding a marker, as a place a wrong implementation could reach into.
fs::path marked_folder(const fs::path& path, mode_t mode) {
  mkdir(path.c_str(), 0700);
  write_file(path / "signed-out-at", "17\n");
  chmod(path.c_str(), mode);
  return path;
}

class UnusableDirectory : public SigninDirFixture,
                          public ::testing::WithParamInterface<UnusableDirCase> {};

// None of the operations uses the directory, and none reaches through it: no file is
// created or written, and no mode is changed.
TEST_P(UnusableDirectory, IsRefusedByLockAndMarker) {
  const auto watched = GetParam().make(dir(), tmp_.path());
  if (!watched) GTEST_SKIP() << "this case cannot be set up here";
  const std::string before = snapshot(*watched);

  auto lock = acquire_device_lock(dir(), 0s);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockError::Io);
  EXPECT_EQ(read_signed_out_at(dir()), 0);
  write_signed_out_at(dir());
  EXPECT_EQ(snapshot(*watched), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableDirectory,
    ::testing::Values(
        UnusableDirCase{"symlink_to_private_dir",
                        [](const fs::path& dir, const fs::path& tmp) -> std::optional<fs::path> {
                          const auto target = marked_folder(tmp / "target", 0700);
                          fs::create_directory_symlink(target, dir);
                          return target;
                        }},
        UnusableDirCase{"symlink_to_loose_dir",
                        [](const fs::path& dir, const fs::path& tmp) -> std::optional<fs::path> {
                          const auto target = marked_folder(tmp / "target", 0755);
                          fs::create_directory_symlink(target, dir);
                          return target;
                        }},
        UnusableDirCase{"owned_by_another_user",
                        [](const fs::path& dir, const fs::path&) -> std::optional<fs::path> {
                          marked_folder(dir, 0755);
                          if (chown(dir.c_str(), geteuid() + 1000, getegid()) != 0) {
                            return std::nullopt;
                          }
                          return dir;
                        }},
        UnusableDirCase{"owned_by_another_user_private",
                        [](const fs::path& dir, const fs::path&) -> std::optional<fs::path> {
                          marked_folder(dir, 0700);
                          if (chown(dir.c_str(), geteuid() + 1000, getegid()) != 0) {
                            return std::nullopt;
                          }
                          return dir;
                        }},
        UnusableDirCase{"regular_file",
                        [](const fs::path& dir, const fs::path&) -> std::optional<fs::path> {
                          write_file(dir, "not a folder");
                          return dir;
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectoryTest, UncreatableDirectoryGivesTheSystemText) {
  auto lock = acquire_device_lock(tmp_.path() / std::string(300, 'x'), 0s);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockError::Io);
  EXPECT_EQ(lock.error().text, "File name too long (os error 36)");
}

// ---- an own directory without read or write permission, as an unprivileged user ----

constexpr char kModeOrderRole[] = "mode-order";

// Runs in a child as the unprivileged user: one operation on VELTO_SIGNIN_DIR, whose
// outcome it prints as one "outcome=" line for the parent to judge.
TEST(DirVaultChild, ModeOrderWorker) {
  if (!testing::child_role_is(kModeOrderRole)) GTEST_SKIP() << "runs only as a child";
  const fs::path dir = std::getenv("VELTO_SIGNIN_DIR");
  const std::string operation = std::getenv("VELTO_MODE_ORDER_OP");
  std::string outcome;
  if (operation == "lock") {
    auto lock = acquire_device_lock(dir, 0s);
    outcome = lock ? "taken" : "failed: " + lock.error().text;
  } else if (operation == "read") {
    outcome = std::to_string(read_signed_out_at(dir));
  } else {
    write_signed_out_at(dir);
    outcome = "written";
  }
  std::printf("outcome=%s\n", outcome.c_str());
}

struct ModeOrderCase {
  const char* name;
  mode_t mode;
  const char* operation;
  const char* outcome;    // the child's "outcome=" value
  mode_t mode_after;      // the directory's mode afterwards
  bool marker_rewritten;  // the stored "17" replaced by the current time
  friend void PrintTo(const ModeOrderCase& c, std::ostream* os) { *os << c.name; }
};

class OwnClosedDirectory : public ::testing::TestWithParam<ModeOrderCase> {};

// The lock makes the directory 0700 before it opens anything in it; the marker's reader
// and writer set no mode, and need only search permission to reach the marker.
TEST_P(OwnClosedDirectory, LockSetsTheModeFirstAndMarkerNeedsOnlySearch) {
  const auto& c = GetParam();
  velto::testing::TempDir tmp("velto-modes", /*for_unprivileged=*/true);
  ASSERT_FALSE(tmp.path().empty());
  const fs::path dir = tmp.path() / "signin";
  const fs::path marker = dir / "signed-out-at";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  write_file(marker, "17\n");
  for (const auto& path : {dir, marker}) {
    ASSERT_EQ(chown(path.c_str(), velto::testing::unprivileged_uid(),
                    velto::testing::unprivileged_gid()),
              0);
  }
  ASSERT_EQ(chmod(marker.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);

  const auto child = testing::run_self(
      "DirVaultChild.ModeOrderWorker",
      {{testing::kChildRole, kModeOrderRole},
       {"VELTO_SIGNIN_DIR", dir.string()},
       {"VELTO_MODE_ORDER_OP", c.operation}},
      velto::testing::unprivileged_wrapper());
  ASSERT_TRUE(testing::child_passed(child)) << child.output;
  EXPECT_NE(child.output.find(std::string("outcome=") + c.outcome + "\n"), std::string::npos)
      << child.output;
  EXPECT_EQ(mode_of(dir), c.mode_after) << std::oct << mode_of(dir);
  const std::string stored = read_file(marker);
  if (c.marker_rewritten) {
    EXPECT_GT(std::stoll(stored), 17) << stored;
  } else {
    EXPECT_EQ(stored, "17\n");
  }
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnClosedDirectory,
    ::testing::Values(ModeOrderCase{"lock_0300", 0300, "lock", "taken", 0700, false},
                      ModeOrderCase{"lock_0100", 0100, "lock", "taken", 0700, false},
                      ModeOrderCase{"lock_0000", 0000, "lock", "taken", 0700, false},
                      ModeOrderCase{"read_0300", 0300, "read", "17", 0300, false},
                      ModeOrderCase{"read_0100", 0100, "read", "17", 0100, false},
                      ModeOrderCase{"read_0000", 0000, "read", "0", 0000, false},
                      ModeOrderCase{"write_0300", 0300, "write", "written", 0300, true},
                      // The marker exists: rewriting it in place needs no write permission
                      // on the directory.
                      ModeOrderCase{"write_0100", 0100, "write", "written", 0100, true},
                      ModeOrderCase{"write_0000", 0000, "write", "written", 0000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the lock ----

class DeviceLockTest : public SigninDirFixture {
 protected:
  fs::path lock_file() const { return dir() / "device.lock"; }
  // A lock file of another holder, as the other applications write it.
  void foreign_lock(std::optional<timespec> mtime = std::nullopt) {
    ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
    write_file(lock_file(), "99999\n");
    if (mtime) set_mtime(lock_file(), *mtime);
  }
};

TEST_F(DeviceLockTest, TakeWritesPidLineAndReleaseRemovesOnce) {
  auto lock = acquire_device_lock(dir(), 3s);
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(read_file(lock_file()), pid_line());
  lock->release();
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(fs::exists(lock_file()));
  // A later release (and the guard's own at scope end) must not touch a new holder's file.
  auto next = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(next.has_value());
  lock->release();
  EXPECT_TRUE(fs::exists(lock_file()));
}

TEST_F(DeviceLockTest, GuardReleasesOnScopeExitAndMovesOwnership) {
  {
    auto lock = acquire_device_lock(dir(), 0s);
    ASSERT_TRUE(lock.has_value());
  }
  EXPECT_FALSE(fs::exists(lock_file()));

  std::optional<DeviceLock> outer;
  {
    auto lock = acquire_device_lock(dir(), 0s);
    ASSERT_TRUE(lock.has_value());
    outer.emplace(std::move(*lock));
    EXPECT_FALSE(lock->held());
  }  // the moved-from guard goes away here and must not release
  EXPECT_TRUE(fs::exists(lock_file()));
  EXPECT_TRUE(outer->held());

  // Assigning over a held guard releases what it held first.
  const auto other_dir = tmp_.path() / "other";
  auto other = acquire_device_lock(other_dir, 0s);
  ASSERT_TRUE(other.has_value());
  *outer = std::move(*other);
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_TRUE(fs::exists(other_dir / "device.lock"));
  outer.reset();
  EXPECT_FALSE(fs::exists(other_dir / "device.lock"));
}

TEST_F(DeviceLockTest, IsNotReentrant) {
  auto lock = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(lock.has_value());
  auto again = acquire_device_lock(dir(), 100ms);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, LockError::TimedOut);
  EXPECT_TRUE(again.error().text.empty());
  EXPECT_TRUE(lock->held());
}

TEST_F(DeviceLockTest, ZeroTimeoutMakesExactlyOneAttempt) {
  foreign_lock();
  const auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir(), 0s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockError::TimedOut);
  // A second attempt would come only after a 40 ms sleep.
  EXPECT_LT(elapsed, 40ms);
  EXPECT_EQ(read_file(lock_file()), "99999\n");
}

TEST_F(DeviceLockTest, WaitsAtLeastTheTimeoutForAFreshHolder) {
  foreign_lock();
  const auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir(), 200ms);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockError::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST_F(DeviceLockTest, WaiterTakesTheLockOnceTheHolderReleases) {
  auto lock = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(lock.has_value());
  std::thread holder([&] {
    std::this_thread::sleep_for(150ms);
    lock->release();
  });
  // Threads of one process exclude each other through the file alone.
  auto waiter = acquire_device_lock(dir(), 3s);
  holder.join();
  ASSERT_TRUE(waiter.has_value());
  EXPECT_EQ(read_file(lock_file()), pid_line());
}

// The waiter polls every 40 ms: after a release it takes the lock within one poll. The
// bound is loose against a slow machine, yet a poll ten times slower (400 ms) misses it on
// every run, since the release comes 200 ms into the wait.
TEST_F(DeviceLockTest, WaiterTakesAReleasedLockWithinAShortPoll) {
  std::chrono::steady_clock::duration best = std::chrono::hours(1);
  for (int run = 0; run < 3; ++run) {
    auto lock = acquire_device_lock(dir(), 0s);
    ASSERT_TRUE(lock.has_value());
    std::chrono::steady_clock::time_point released;
    std::thread holder([&] {
      std::this_thread::sleep_for(200ms);
      released = std::chrono::steady_clock::now();
      lock->release();
    });
    auto waiter = acquire_device_lock(dir(), 5s);
    const auto taken = std::chrono::steady_clock::now();
    holder.join();
    ASSERT_TRUE(waiter.has_value());
    best = std::min(best, taken - released);
  }
  EXPECT_LT(best, 150ms) << std::chrono::duration_cast<std::chrono::milliseconds>(best).count()
                         << " ms from release to take";
}

TEST(LockStaleRule, BoundaryIsMoreThanTwentySeconds) {
  TempDir tmp;
  const auto file = tmp.path() / "device.lock";
  write_file(file, "1\n");
  const timespec now = wall_now();
  struct Case {
    std::int64_t age_ns;
    bool stale;
  } cases[] = {{20'000'000'000, false},
               {20'000'000'001, true},
               {19'999'999'999, false},
               {3600'000'000'000, true},
               {-5'000'000'000, false}};
  for (const auto& c : cases) {
    set_mtime(file, shifted(now, -c.age_ns));
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(lock_file_is_stale(st.st_mtim, now), c.stale) << "age " << c.age_ns << " ns";
  }
}

TEST_F(DeviceLockTest, StaleFileIsReplacedWithoutWaiting) {
  foreign_lock(shifted(wall_now(), -25'000'000'000));
  // With a zero time-out any wait would end in TimedOut instead.
  auto lock = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(read_file(lock_file()), pid_line());
}

TEST_F(DeviceLockTest, YoungOrFutureFileIsFresh) {
  for (const std::int64_t age_ns : {15'000'000'000LL, -60'000'000'000LL}) {
    std::error_code ignored;
    fs::remove_all(dir(), ignored);
    foreign_lock(shifted(wall_now(), -age_ns));
    auto lock = acquire_device_lock(dir(), 0s);
    ASSERT_FALSE(lock.has_value()) << "age " << age_ns << " ns";
    EXPECT_EQ(lock.error().kind, LockError::TimedOut);
    EXPECT_EQ(read_file(lock_file()), "99999\n");
  }
}

TEST_F(DeviceLockTest, UnremovableStaleEntryEndsAtTheTimeout) {
  // A folder at the lock's name cannot be removed as a file; it must not be retried for ever.
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  ASSERT_EQ(mkdir(lock_file().c_str(), 0700), 0);
  write_file(lock_file() / "keep", "x");
  set_mtime(lock_file(), shifted(wall_now(), -60'000'000'000));

  struct Outcome {
    std::atomic<bool> done{false};
    std::optional<LockError::Kind> kind;
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, dir = dir()] {
    auto lock = acquire_device_lock(dir, 200ms);
    if (!lock) outcome->kind = lock.error().kind;
    outcome->done = true;
  }).detach();
  for (int i = 0; i < 500 && !outcome->done; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(outcome->done) << "acquire_device_lock still running after 5 s";
  EXPECT_EQ(outcome->kind, LockError::TimedOut);
  EXPECT_TRUE(fs::exists(lock_file() / "keep"));
}

// Runs in a child, whose descriptor table it fills so that only the folder's own open
// fits and the lock file's open fails.
TEST(DirVaultChild, NoFreeDescriptorWorker) {
  if (!testing::child_role_is("no-descriptor")) GTEST_SKIP() << "runs only as a child";
  const fs::path dir = std::getenv("VELTO_SIGNIN_DIR");
  const rlimit limit{64, 64};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  close(fillers.back());
  fillers.pop_back();

  const auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir, 3s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  for (const int fd : fillers) close(fd);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockError::Io);
  EXPECT_EQ(lock.error().text, "Too many open files (os error 24)");
  // Not a wait for the 3 s time-out.
  EXPECT_LT(elapsed, 1s);
}

TEST_F(DeviceLockTest, OtherOpenFailureIsIoAtOnce) {
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  const auto child = testing::run_self(
      "DirVaultChild.NoFreeDescriptorWorker",
      {{testing::kChildRole, "no-descriptor"}, {"VELTO_SIGNIN_DIR", dir().string()}});
  EXPECT_TRUE(testing::child_passed(child)) << child.output;
  EXPECT_FALSE(fs::exists(lock_file()));
}

struct LinkCase {
  const char* name;
  bool dangling;
  std::int64_t link_age_ns;
  bool taken;  // a stale link is removed like any stale entry; a fresh one is waited for
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class LockFileLink : public DeviceLockTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LockFileLink, IsNeverFollowed) {
  const auto& c = GetParam();
  const auto target = tmp_.path() / "target";
  if (!c.dangling) {
    write_file(target, "keep\n");
    set_mtime(target, shifted(wall_now(), -3600'000'000'000));
  }
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  fs::create_symlink(target, lock_file());
  set_mtime(lock_file(), shifted(wall_now(), -c.link_age_ns));

  auto lock = acquire_device_lock(dir(), 0s);
  EXPECT_EQ(lock.has_value(), c.taken);
  if (c.dangling) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  } else {
    EXPECT_EQ(read_file(target), "keep\n");
  }
  if (c.taken) {
    EXPECT_FALSE(fs::is_symlink(lock_file()));
    EXPECT_EQ(read_file(lock_file()), pid_line());
  } else {
    EXPECT_TRUE(fs::is_symlink(lock_file()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LockFileLink,
                         ::testing::Values(LinkCase{"fresh_to_old_file", false, 0, false},
                                           LinkCase{"fresh_dangling", true, 0, false},
                                           LinkCase{"stale_to_file", false, 30'000'000'000, true},
                                           LinkCase{"stale_dangling", true, 30'000'000'000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceLockTest, ReleaseLeavesANewerHoldersFile) {
  auto lock = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(lock.has_value());
  // Another taker found our file stale, removed it and created its own. It is made beside
  // ours first, so it cannot be given our file's inode number.
  const auto newer = dir() / "newer";
  write_file(newer, "424242\n");
  fs::remove(lock_file());
  fs::rename(newer, lock_file());

  lock->release();
  EXPECT_FALSE(lock->held());
  EXPECT_EQ(read_file(lock_file()), "424242\n");
}

TEST_F(DeviceLockTest, ReleaseTellsANewerFileByItsTimeWhereInodesAreReused) {
  auto lock = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(lock.has_value());
  // Some file systems give a file made right after a removal the freed inode number; the
  // newer holder's file then differs from ours only by its modification time.
  set_mtime(lock_file(), shifted(wall_now(), 25'000'000'000));
  lock->release();
  EXPECT_TRUE(fs::exists(lock_file()));
}

TEST_F(DeviceLockTest, ReleaseLeavesALinkPutInPlaceOfTheFile) {
  auto lock = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(lock.has_value());
  const auto moved = dir() / "ours";
  fs::rename(lock_file(), moved);
  fs::create_symlink(moved, lock_file());
  lock.value().release();
  EXPECT_TRUE(fs::is_symlink(lock_file()));
  EXPECT_TRUE(fs::exists(moved));
}

// The lock stress: 32 processes, each a child of the test binary, start together on a
// barrier and take the lock in turn. A file kept only while the lock is held is created
// exclusively, so a second holder inside at once fails at once; the counter's
// read-modify-write loses counts if two ever overlap unnoticed.
constexpr int kLockWorkers = 32;
constexpr int kLockRounds = 25;

// The barrier is a FIFO: every worker blocks opening it for reading, and the parent's one
// open for writing wakes them all at the same moment, so they race for the lock together.
void wait_for_go(const fs::path& dir) {
  // Bounded: a parent that never says go frees the workers after 30 s.
  alarm(30);
  const int fd = open((dir / "go").c_str(), O_RDONLY | O_CLOEXEC);
  alarm(0);
  if (fd >= 0) close(fd);
}

// One worker of the many-process cases.
TEST(DirVaultChild, LockCounterWorker) {
  if (!testing::child_role_is("lock-worker")) GTEST_SKIP() << "runs only as a child";
  const fs::path dir = std::getenv("VELTO_SIGNIN_DIR");
  const int rounds = std::atoi(std::getenv("VELTO_LOCK_ROUNDS"));
  write_file(dir / ("ready." + std::to_string(getpid())), "");
  wait_for_go(dir);
  for (int i = 0; i < rounds; ++i) {
    auto lock = acquire_device_lock(dir, 30s);
    ASSERT_TRUE(lock.has_value());
    const auto inside = dir / "inside";
    const int fd = open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << "two holders at once";
    close(fd);
    const std::string before = read_file(dir / "counter");
    // Held a little, so that a holder let in beside us is inside while we are.
    usleep(500);
    write_file(dir / "counter", std::to_string(std::stoi(before) + 1));
    ASSERT_EQ(unlink(inside.c_str()), 0);
  }
}

class DeviceLockStress : public DeviceLockTest {
 protected:
  // Starts the workers, waits until each is at the barrier, lets them go, and gives
  // how many ended well.
  int run_workers(int rounds) {
    EXPECT_EQ(mkfifo((dir() / "go").c_str(), 0600), 0);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<pid_t> children;
    const auto self = fs::read_symlink("/proc/self/exe").string();
    for (int i = 0; i < kLockWorkers; ++i) {
      children.push_back(testing::spawn({self, "--gtest_filter=DirVaultChild.LockCounterWorker"},
                                        {{testing::kChildRole, "lock-worker"},
                                         {"VELTO_SIGNIN_DIR", dir().string()},
                                         {"VELTO_LOCK_ROUNDS", std::to_string(rounds)}},
                                        devnull));
    }
    close(devnull);
    const auto ready = [&] {
      int n = 0;
      for (const auto& entry : fs::directory_iterator(dir())) {
        n += entry.path().filename().string().starts_with("ready.");
      }
      return n;
    };
    for (int i = 0; i < 2000 && ready() < kLockWorkers; ++i) usleep(5000);
    EXPECT_EQ(ready(), kLockWorkers) << "not every worker reached the barrier";
    usleep(20000);  // from its ready file to its open of the barrier
    // Kept open until the end, so that a worker later to the barrier is let through too.
    const int go = open((dir() / "go").c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(go, 0);
    int good = 0;
    for (const pid_t pid : children) good += testing::wait_exit_code(pid) == 0;
    if (go >= 0) close(go);
    return good;
  }
};

TEST_F(DeviceLockStress, ManyProcessesNeverOverlap) {
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  write_file(dir() / "counter", "0");
  EXPECT_EQ(run_workers(kLockRounds), kLockWorkers);
  EXPECT_EQ(read_file(dir() / "counter"), std::to_string(kLockWorkers * kLockRounds));
  EXPECT_FALSE(fs::exists(lock_file()));
}

// Every waiter finds the same abandoned file at once: only one of them may replace it,
// and none may remove the lock the first replacer has just taken.
TEST_F(DeviceLockStress, ManyProcessesTakingOverAnAbandonedLockNeverOverlap) {
  foreign_lock(shifted(wall_now(), -60'000'000'000));
  write_file(dir() / "counter", "0");
  EXPECT_EQ(run_workers(1), kLockWorkers);
  EXPECT_EQ(read_file(dir() / "counter"), std::to_string(kLockWorkers));
  EXPECT_FALSE(fs::exists(lock_file()));
}

// ---- the signed-out marker ----

struct MarkerCase {
  const char* name;
  std::string content;
  std::int64_t expected;
  friend void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }
};

class MarkerRead : public SigninDirFixture, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerRead, ParsesOneSignedDecimal) {
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  write_file(dir() / "signed-out-at", GetParam().content);
  EXPECT_EQ(read_signed_out_at(dir()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerRead,
    ::testing::Values(MarkerCase{"blank_before_newline_after", " 17\n", 17},
                      MarkerCase{"negative", "-5", -5}, MarkerCase{"plus", "+7", 7},
                      MarkerCase{"unicode_white_space", "\u00a0\u200317\u3000\n", 17},
                      MarkerCase{"empty", "", 0}, MarkerCase{"lone_plus", "+", 0},
                      MarkerCase{"lone_minus", "-", 0}, MarkerCase{"trailing_letter", "12x", 0},
                      MarkerCase{"inner_blank", "1 2", 0}, MarkerCase{"two_signs", "+-1", 0},
                      MarkerCase{"not_utf8", "17\xff", 0},
                      MarkerCase{"fullwidth_digits", "１７", 0},
                      MarkerCase{"largest", "9223372036854775807\n", INT64_MAX},
                      MarkerCase{"one_above_largest", "9223372036854775808", 0},
                      MarkerCase{"smallest", "-9223372036854775808", INT64_MIN},
                      MarkerCase{"one_below_smallest", "-9223372036854775809", 0},
                      MarkerCase{"blanks_up_to_the_bound",
                                 "17" + std::string(kMarkerReadLimit - 2, ' '), 17},
                      MarkerCase{"one_byte_past_the_bound",
                                 "17" + std::string(kMarkerReadLimit - 1, ' '), 0}),
    [](const auto& info) { return std::string(info.param.name); });

using SignedOutMarker = SigninDirFixture;

TEST_F(SignedOutMarker, AbsentReadsZero) {
  EXPECT_EQ(read_signed_out_at(dir()), 0);
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  EXPECT_EQ(read_signed_out_at(dir()), 0);
}

TEST_F(SignedOutMarker, WriteStoresTheClockWhenNothingReadable) {
  for (const char* old : {static_cast<const char*>(nullptr), "garbage", "-400"}) {
    if (old != nullptr) write_file(dir() / "signed-out-at", old);
    const std::int64_t before = now_ms();
    write_signed_out_at(dir());  // creates the missing folder on the first pass
    const std::int64_t after = now_ms();
    const std::string content = read_file(dir() / "signed-out-at");
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    const std::int64_t value = std::stoll(content);
    EXPECT_EQ(content, std::to_string(value) + "\n");
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
  }
  EXPECT_EQ(mode_of(dir()), 0700u);
}

TEST_F(SignedOutMarker, WriteGrowsPastAMarkerAtOrAheadOfTheClock) {
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  const std::int64_t ahead = now_ms() + 3'600'000;
  write_file(dir() / "signed-out-at", std::to_string(ahead) + "\n");
  write_signed_out_at(dir());
  EXPECT_EQ(read_file(dir() / "signed-out-at"), std::to_string(ahead + 1) + "\n");
  write_signed_out_at(dir());
  EXPECT_EQ(read_signed_out_at(dir()), ahead + 2);
  // At the very top it stays there rather than wrapping to a negative value.
  write_file(dir() / "signed-out-at", "9223372036854775807");
  write_signed_out_at(dir());
  EXPECT_EQ(read_signed_out_at(dir()), INT64_MAX);
}

TEST_F(SignedOutMarker, LinkAtTheNameIsNeitherReadNorWrittenThrough) {
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  const auto target = tmp_.path() / "target";
  write_file(target, "17\n");
  fs::create_symlink(target, dir() / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir()), 0);
  write_signed_out_at(dir());
  EXPECT_EQ(read_file(target), "17\n");
  EXPECT_TRUE(fs::is_symlink(dir() / "signed-out-at"));
}

// The marker is tiny, so a huge one is malformed: reading it must cost no more than
// reading a valid one (a sparse file makes one of any size for nothing).
TEST_F(SignedOutMarker, HugeSparseMarkerReadsZeroWithoutBeingLoaded) {
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  write_file(dir() / "signed-out-at", "17\n");
  ASSERT_EQ(read_signed_out_at(dir()), 17);
  const auto peak_kib = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  const long before = peak_kib();
  // A valid value at the start, then a hole up to 1 GiB.
  ASSERT_EQ(truncate((dir() / "signed-out-at").c_str(), 1L << 30), 0);
  EXPECT_EQ(read_signed_out_at(dir()), 0);
  EXPECT_LT(peak_kib() - before, 16 * 1024) << "KiB of peak memory added by the read";
}

TEST_F(SignedOutMarker, FifoAtTheNameDoesNotHang) {
  ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir() / "signed-out-at").c_str(), 0600), 0);
  EXPECT_EQ(read_signed_out_at(dir()), 0);
  write_signed_out_at(dir());
  EXPECT_EQ(read_signed_out_at(dir()), 0);
}

}  // namespace
}  // namespace velto::signin
