// Private folders, opens that refuse symbolic links and FIFOs, and whole writes, on real
// files. Mode cases run in a child as an unprivileged user, since the suite may run as
// root, who passes every permission check.
#include "platform/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "test_support/child.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using velto::testing::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(CreatePrivateDir, MakesEachMissingFolder0700AndLeavesExistingOnes) {
  TempDir tmp("velto-fs");
  ASSERT_FALSE(tmp.path().empty());
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const mode_t old_mask = ::umask(0);  // a lax umask must not leak into the new folders
  const auto deepest = tmp.path() / "a" / "b" / "c";
  const auto made = create_private_dir(deepest);
  ::umask(old_mask);
  ASSERT_TRUE(made.has_value()) << io_error_text(made.error());
  for (const auto& folder : {tmp.path() / "a", tmp.path() / "a" / "b", deepest}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(tmp.path()), 0755u);

  // An existing folder is no error and keeps its mode; a file in the way is an error.
  ASSERT_EQ(::chmod(deepest.c_str(), 0750), 0);
  EXPECT_TRUE(create_private_dir(deepest).has_value());
  EXPECT_EQ(mode_of(deepest), 0750u);
  write_file(tmp.path() / "file", "x");
  const auto blocked = create_private_dir(tmp.path() / "file");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(io_error_text(blocked.error()), "File exists (os error 17)");
  const auto under_file = create_private_dir(tmp.path() / "file" / "sub");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().code, ENOTDIR);
}

// ---- the private-folder open, as an unprivileged user ----

constexpr char kRoleVariable[] = "VELTO_FS_CHILD";
constexpr char kNotPrivate[] = "the folder is not private";

// Runs in a child: opens VELTO_FS_DIR and prints the outcome for the parent to judge.
TEST(FsChild, OpenPrivateDirWorker) {
  if (velto::testing::child_role(kRoleVariable) != "open-dir") GTEST_SKIP() << "child only";
  const fs::path dir = std::getenv("VELTO_FS_DIR");
  const bool set_mode = std::string(std::getenv("VELTO_FS_SET_MODE")) == "1";
  const auto fd = open_private_dir(dir, set_mode, kNotPrivate);
  std::string outcome = fd ? "opened" : io_error_text(fd.error());
  if (fd) {
    // The handle must reach the files inside, whatever the folder's read permission.
    const auto inside = open_file_at(fd->get(), "inside", O_RDONLY);
    outcome += inside ? " inside=" + read_up_to(inside->get(), 4096).value_or("?") : " inside=none";
  }
  std::printf("outcome=%s\n", outcome.c_str());
}

struct PrivateDirCase {
  const char* name;
  enum Entry { own_folder, link_to_own_folder, root_folder, file } entry;
  mode_t mode;  // of the folder (a link's target)
  bool set_mode;
  const char* outcome;
  mode_t mode_after;  // of the folder (a link's target)
  friend void PrintTo(const PrivateDirCase& c, std::ostream* os) { *os << c.name; }
};

class OpenPrivateDir : public ::testing::TestWithParam<PrivateDirCase> {};

TEST_P(OpenPrivateDir, TestsTheEntryItselfAndSetsTheModeOnlyOnAnOwnFolder) {
  const auto& c = GetParam();
  if (c.entry == PrivateDirCase::root_folder && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a folder of another user";
  }
  TempDir tmp("velto-fs", /*for_unprivileged=*/true);
  ASSERT_FALSE(tmp.path().empty());
  const fs::path folder = tmp.path() / "folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  write_file(folder / "inside", "17");
  if (c.entry != PrivateDirCase::root_folder) {
    for (const auto& path : {folder, folder / "inside"}) {
      ASSERT_EQ(::chown(path.c_str(), velto::testing::unprivileged_uid(),
                        velto::testing::unprivileged_gid()),
                0);
    }
  }
  ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
  fs::path opened = folder;
  if (c.entry == PrivateDirCase::link_to_own_folder) {
    opened = tmp.path() / "link";
    fs::create_directory_symlink(folder, opened);
  } else if (c.entry == PrivateDirCase::file) {
    opened = tmp.path() / "plain";
    write_file(opened, "x");
  }

  const auto child = velto::testing::run_self("FsChild.OpenPrivateDirWorker",
                                              {{kRoleVariable, "open-dir"},
                                               {"VELTO_FS_DIR", opened.string()},
                                               {"VELTO_FS_SET_MODE", c.set_mode ? "1" : "0"}},
                                              velto::testing::unprivileged_wrapper());
  ASSERT_TRUE(velto::testing::child_passed(child)) << child.output;
  EXPECT_NE(child.output.find(std::string("outcome=") + c.outcome + "\n"), std::string::npos)
      << child.output;
  EXPECT_EQ(mode_of(folder), c.mode_after) << std::oct << mode_of(folder);
}

using C = PrivateDirCase;
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenPrivateDir,
    ::testing::Values(
        C{"private", C::own_folder, 0700, false, "opened inside=17", 0700},
        C{"open_to_others_reset", C::own_folder, 0755, true, "opened inside=17", 0700},
        C{"open_to_group_reset", C::own_folder, 0770, true, "opened inside=17", 0700},
        C{"open_to_others_refused", C::own_folder, 0755, false, kNotPrivate, 0755},
        // A handle needs no permission on the folder itself, so these are repaired too.
        C{"no_permission_reset", C::own_folder, 0000, true, "opened inside=17", 0700},
        C{"search_only_kept", C::own_folder, 0100, false, "opened inside=17", 0100},
        C{"no_permission_kept", C::own_folder, 0000, false, "opened inside=none", 0000},
        C{"link_refused", C::link_to_own_folder, 0755, true,
          "Too many levels of symbolic links (os error 40)", 0755},
        C{"link_to_private_refused", C::link_to_own_folder, 0700, false,
          "Too many levels of symbolic links (os error 40)", 0700},
        C{"other_owner_refused", C::root_folder, 0755, true, kNotPrivate, 0755},
        C{"other_owner_private_refused", C::root_folder, 0700, true, kNotPrivate, 0700},
        C{"file_refused", C::file, 0700, true, "Not a directory (os error 20)", 0700}),
    [](const auto& info) { return std::string(info.param.name); });

// Root passes every permission check, so only the owner test keeps it from changing a
// stranger's folder.
TEST(OpenPrivateDirAsRoot, LeavesAnotherUsersFolderAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir tmp("velto-fs");
  const fs::path folder = tmp.path() / "theirs";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const auto fd = open_private_dir(folder, /*set_mode=*/true, kNotPrivate);
  ASSERT_FALSE(fd.has_value());
  EXPECT_EQ(io_error_text(fd.error()), kNotPrivate);
  EXPECT_EQ(mode_of(folder), 0755u);
}

// ---- files inside a folder handle ----

class FilesAt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path() / "dir";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    auto fd = open_private_dir(dir_, false, kNotPrivate);
    ASSERT_TRUE(fd.has_value());
    dir_fd_ = std::move(*fd);
  }
  TempDir tmp_{"velto-fs"};
  fs::path dir_;
  UniqueFd dir_fd_;
};

TEST_F(FilesAt, RefuseALinkAFifoAndAFolderAtTheName) {
  const auto target = tmp_.path() / "target";
  write_file(target, "keep");
  fs::create_symlink(target, dir_ / "link");
  fs::create_symlink(tmp_.path() / "nowhere", dir_ / "dangling");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    int flags;
    const char* text;
  } cases[] = {
      {"link", O_RDONLY, "Too many levels of symbolic links (os error 40)"},
      {"link", O_WRONLY | O_CREAT | O_TRUNC, "Too many levels of symbolic links (os error 40)"},
      {"dangling", O_WRONLY | O_CREAT, "Too many levels of symbolic links (os error 40)"},
      // Without a writer or reader at the other end a blocking open would hang here.
      {"fifo", O_RDONLY, "not a regular file"},
      {"fifo", O_WRONLY | O_CREAT | O_TRUNC, "No such device or address (os error 6)"},
      {"folder", O_RDONLY, "not a regular file"},
  };
  for (const auto& c : cases) {
    const auto fd = open_file_at(dir_fd_.get(), c.name, c.flags);
    ASSERT_FALSE(fd.has_value()) << c.name << " " << c.flags;
    EXPECT_EQ(io_error_text(fd.error()), c.text) << c.name << " " << c.flags;
  }
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_FALSE(fs::exists(tmp_.path() / "nowhere"));
}

// Reading stops at the limit however long the file is, and a shorter file is read whole,
// across the reads it takes.
TEST_F(FilesAt, ReadsUpToTheLimit) {
  std::string content(10000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const auto created = open_file_at(dir_fd_.get(), "long", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(write_all(created->get(), content).has_value());
  for (const std::size_t limit : {0UL, 1UL, 4097UL, 9999UL, 10000UL, 10001UL, 1UL << 20}) {
    const auto fd = open_file_at(dir_fd_.get(), "long", O_RDONLY);
    ASSERT_TRUE(fd.has_value());
    const auto read = read_up_to(fd->get(), limit);
    ASSERT_TRUE(read.has_value()) << limit;
    EXPECT_EQ(*read, content.substr(0, limit)) << limit;
  }
}

TEST_F(FilesAt, OpenCreatesReadsAndStatsThroughTheHandle) {
  const auto created = open_file_at(dir_fd_.get(), "new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(created.has_value()) << io_error_text(created.error());
  ASSERT_TRUE(write_all(created->get(), "hello").has_value());
  EXPECT_EQ(mode_of(dir_ / "new"), 0600u);
  const auto again = open_file_at(dir_fd_.get(), "new", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, EEXIST);

  // The handle keeps naming the folder after it moved away from its path.
  fs::rename(dir_, tmp_.path() / "moved");
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  const auto read_back = open_file_at(dir_fd_.get(), "new", O_RDONLY);
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(read_up_to(read_back->get(), 4096).value_or(""), "hello");
  EXPECT_FALSE(fs::exists(dir_ / "new"));

  // A link's own status, not its target's; a missing name is an error.
  fs::create_symlink("new", tmp_.path() / "moved" / "link");
  const auto link = stat_at(dir_fd_.get(), "link");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(S_ISLNK(link->st_mode));
  const auto missing = stat_at(dir_fd_.get(), "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(io_error_text(missing.error()), "No such file or directory (os error 2)");
  ASSERT_TRUE(remove_file_at(dir_fd_.get(), "link").has_value());
  EXPECT_TRUE(fs::exists(tmp_.path() / "moved" / "new"));
  EXPECT_EQ(remove_file_at(dir_fd_.get(), "link").error().code, ENOENT);
}

// ---- whole writes ----

TEST(WriteAll, ReportsTheSystemError) {
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  const auto written = write_all(full.get(), "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(io_error_text(written.error()), "No space left on device (os error 28)");
  const auto closed = write_all(-1, "x");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code, EBADF);
  EXPECT_TRUE(write_all(-1, "").has_value());  // nothing to write: no call at all
}

std::atomic<int> g_alarms{0};

// Signals that interrupt the writer (no SA_RESTART) leave it with short writes and EINTR,
// which must not lose or repeat a byte.
TEST(WriteAll, SurvivesInterruptedAndShortWrites) {
  struct sigaction action {};
  action.sa_handler = [](int) { ++g_alarms; };
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);

  std::string payload(4 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
  std::string received;
  std::thread drain([&] {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);  // the alarms are for the writer
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader.get(), buffer, sizeof buffer)) != 0) {
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  const itimerval every_ms{{0, 1000}, {0, 1000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
  const auto written = write_all(writer.get(), payload);
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  writer = UniqueFd();
  drain.join();
  ASSERT_TRUE(written.has_value()) << io_error_text(written.error());
  EXPECT_GT(g_alarms.load(), 0);
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
}

}  // namespace
}  // namespace platform
