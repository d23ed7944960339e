// The installer commands' bodies on real folders and files, and real children started
// from them. Each test has a TMPDIR of its own, so the download folder is fresh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "installer.hpp"
#include "test_support/child.hpp"
#include "test_support/zombies.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of its statement, so the text is written before the mode
// is set. Setting the mode explicitly makes it independent of the umask.
void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Polls for a file that a started child writes; its text, or empty after about 5 s.
std::string wait_for_file(const fs::path& path) {
  for (int tries = 0; tries < 500 && !fs::exists(path); ++tries) usleep(10000);
  usleep(20000);  // the child's last line
  return fs::exists(path) ? read_file(path) : "";
}

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  // Calling error() on a successful result is undefined, so success gets a text of its own, which
  // matches no expected error and shows in the failure message.
  return result ? "<no error>" : result.error();
}

// Googletest builds a new fixture object for each test, so slot_ starts empty. The commands find
// their download folder through TMPDIR, so SetUp must redirect it before the first update_begin.
class InstallerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    // Copied, since the setenv below may invalidate getenv's pointer. nullopt means the variable
    // was not set, which TearDown must tell from an empty value.
    saved_tmpdir_ = getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    folder_ = tmp_.path() / "velto-update";
  }
  void TearDown() override {
    if (saved_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // Returns a copy, so the lock is free again before the next command. A poisoned slot gives
  // default fields here, just like an unused one.
  DownloadSlot::Fields fields() {
    auto lock = slot_.lock();
    return lock ? **lock : DownloadSlot::Fields{};
  }
  // A download of `text` under `name`, its total announced or not.
  std::string download(const std::string& name, const std::string& base64, std::uint64_t total) {
    // EXPECT rather than ASSERT, because a failing ASSERT returns no value and this method must
    // return a string.
    const auto path = update_begin(slot_, name, total);
    EXPECT_TRUE(path) << error_of(path);
    const auto count = update_chunk(slot_, base64);
    EXPECT_TRUE(count) << error_of(count);
    return path ? *path : "";
  }

  velto::testing::TempDir tmp_{"velto-installer"};
  std::optional<std::string> saved_tmpdir_;
  fs::path folder_;
  DownloadSlot slot_;
};

TEST_F(InstallerCommands, BeginMakesAPrivateFolderAndAnEmptyFile) {
  // The name loses everything up to the last separator, backslash included, then its spaces and
  // parentheses: "App Setup (2).EXE" becomes "AppSetup2.EXE", with the case of the ending kept.
  const auto path = update_begin(slot_, "C:\\Users\\me\\Downloads\\App Setup (2).EXE", 3);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (folder_ / "AppSetup2.EXE").string());
  EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::file_size(*path), 0u);
  EXPECT_EQ(fields().file_path, *path);
  EXPECT_EQ(fields().announced_total, 3u);

  // The same name again empties the file; the count starts over.
  ASSERT_TRUE(update_chunk(slot_, "YWJj"));
  ASSERT_TRUE(update_begin(slot_, "AppSetup2.EXE", 0));
  EXPECT_EQ(fs::file_size(*path), 0u);
  EXPECT_EQ(fields().bytes_received, 0u);
  EXPECT_EQ(fields().announced_total, 0u);

  // A new name takes later chunks; the old file stays as it was.
  ASSERT_TRUE(update_chunk(slot_, "YWJj"));
  const auto next = update_begin(slot_, "../../next.deb", 0);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (folder_ / "next.deb").string());
  ASSERT_TRUE(update_chunk(slot_, "eHl6"));
  EXPECT_EQ(read_file(*path), "abc");
  EXPECT_EQ(read_file(*next), "xyz");
}

TEST_F(InstallerCommands, BadNamesChangeNothing) {
  ASSERT_TRUE(update_begin(slot_, "first.exe", 7));
  // "setup/" has nothing after its separator, and only the last ending counts, so x.exe.txt is a
  // .txt. A refusal leaves the slot with first.exe and its total of 7.
  const std::pair<const char*, const char*> cases[] = {{"setup/", "bad installer name"},
                                                       {"...", "bad installer name"},
                                                       {"x.exe.txt", "unsupported installer kind"},
                                                       {".deb", "unsupported installer kind"}};
  for (const auto& [name, error] : cases) {
    EXPECT_EQ(error_of(update_begin(slot_, name, 1)), error);
    EXPECT_EQ(fields().file_path, (folder_ / "first.exe").string()) << name;
    EXPECT_EQ(fields().announced_total, 7u) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 1);
}

TEST_F(InstallerCommands, AnEmptyTmpdirIsTheCurrentDirectory) {
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // because a failing one returns at once and would leave later tests in this folder.
  const fs::path saved = fs::current_path();
  fs::current_path(tmp_.path());
  setenv("TMPDIR", "", 1);
  const auto path = update_begin(slot_, "x.deb", 0);
  fs::current_path(saved);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, "velto-update/x.deb");
  EXPECT_TRUE(fs::is_regular_file(tmp_.path() / "velto-update" / "x.deb"));
}

TEST_F(InstallerCommands, ChunksAppendDecodedBytesAndCountThem) {
  const auto path = update_begin(slot_, "setup.exe", 0);
  ASSERT_TRUE(path);
  // The count runs on: "YWJj" adds 3 bytes, the same with white space inside 3 more, and "YWI="
  // adds "ab" and ends the data, so the garbage is ignored (8). '*' and the URL-safe '-' are
  // refused and add nothing. "YW" without padding holds 12 bits, one whole byte (9); "Y" holds
  // only 6, so none.
  const struct {
    const char* data;
    std::string answer;  // the count, or the error
  } steps[] = {
      {"YWJj", "3"},
      {"YW\nJ j", "6"},
      {"YWI=\x01garbage", "8"},
      {"", "8"},
      {"YW*j", "bad base64"},
      {"YW-j", "bad base64"},
      {"YW", "9"},
      {"Y", "9"},
  };
  for (const auto& step : steps) {
    const auto count = update_chunk(slot_, step.data);
    EXPECT_EQ(count ? std::to_string(count->received) : count.error(), step.answer) << step.data;
  }
  EXPECT_EQ(read_file(*path), "abcabcaba");
  EXPECT_EQ(fields().bytes_received, 9u);
}

TEST_F(InstallerCommands, NothingWithoutABegin) {
  EXPECT_EQ(error_of(update_chunk(slot_, "YWJj")), "no download in progress");
  EXPECT_EQ(error_of(update_install(slot_)), "no download in progress");
  EXPECT_FALSE(fs::exists(folder_));
}

// The folder must be a directory of ours closed to everyone else; it is refused, never
// repaired, and nothing is made in it or through it.
TEST_F(InstallerCommands, FolderThatIsNotPrivateIsRefused) {
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a link to a private folder",
       [&] {
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, folder_);
       }},
      {"open to others",
       [&] {
         fs::create_directory(folder_);
         fs::permissions(folder_, fs::perms(0755));
       }},
      {"open to the group",
       [&] {
         fs::create_directory(folder_);
         fs::permissions(folder_, fs::perms(0770));
       }},
      {"another user's",
       [&] {
         fs::create_directory(folder_);
         fs::permissions(folder_, fs::perms::owner_all);
         // Giving a folder to another user takes privilege on Linux, so this case passes only
         // where the tests run with it.
         ASSERT_EQ(chown(folder_.c_str(), geteuid() + 1, getegid()), 0);
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    fs::remove_all(elsewhere);
    c.make();
    EXPECT_EQ(error_of(update_begin(slot_, "setup.exe", 0)),
              "download folder is not private to this user")
        << c.name;
    EXPECT_FALSE(fs::exists(folder_ / "setup.exe")) << c.name;
    EXPECT_FALSE(fs::exists(elsewhere / "setup.exe")) << c.name;
    EXPECT_EQ(fields().file_path, std::nullopt) << c.name;
  }
  // Chunks too go through the folder test: a folder swapped for a link is not written.
  fs::remove_all(folder_);
  fs::remove_all(elsewhere);
  ASSERT_TRUE(update_begin(slot_, "setup.exe", 0));
  // The begun file moves along, and the new link leads to it under the old path. An append without
  // the folder test would succeed; the size 0 below shows that none happened.
  fs::rename(folder_, elsewhere);
  fs::create_directory_symlink(elsewhere, folder_);
  EXPECT_EQ(error_of(update_chunk(slot_, "YWJj")), "download folder is not private to this user");
  EXPECT_EQ(fs::file_size(elsewhere / "setup.exe"), 0u);
}

TEST_F(InstallerCommands, LinkAtTheFileNameIsNeverFollowed) {
  const fs::path target = tmp_.path() / "target";
  write_file(target, "keep");
  fs::create_directory(folder_);
  fs::permissions(folder_, fs::perms::owner_all);
  fs::create_symlink(target, folder_ / "setup.exe");
  // The text of ELOOP, which Linux gives when a file is opened with O_NOFOLLOW and the last part
  // of its path is a link.
  EXPECT_EQ(error_of(update_begin(slot_, "setup.exe", 0)),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(fields().file_path, std::nullopt);

  fs::remove(folder_ / "setup.exe");
  ASSERT_TRUE(update_begin(slot_, "setup.exe", 0));
  ASSERT_TRUE(update_chunk(slot_, "YWJj"));
  fs::remove(folder_ / "setup.exe");
  fs::create_symlink(target, folder_ / "setup.exe");
  EXPECT_EQ(error_of(update_chunk(slot_, "YWJj")),
            "Too many levels of symbolic links (os error 40)");
  fs::remove(folder_ / "setup.exe");
  // A chunk does not create a missing file. Both failed chunks leave the count at the 3 bytes of
  // the good one.
  EXPECT_EQ(error_of(update_chunk(slot_, "YWJj")), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(fields().bytes_received, 3u);
}

TEST_F(InstallerCommands, InstallChecksSizeAndCompleteness) {
  // Each case: the download, what happens to the file afterwards, the answer.
  const struct {
    // The announced total (0 skips it), the received count and the file's size must agree. 3
    // received against 8 or 2 announced is a mismatch; 3 received with the file cut to 2 or grown
    // to 4 is incomplete. Nothing received is incomplete even against a total of 3, so that test
    // comes before the total's.
    const char* name;
    const char* filename;
    std::uint64_t total;
    const char* base64;
    std::function<void(const fs::path&)> after;
    std::string answer;
  } cases[] = {
      {"fewer bytes than announced", "a.exe", 8, "YWJj", nullptr, "size mismatch"},
      {"more bytes than announced", "a.exe", 2, "YWJj", nullptr, "size mismatch"},
      {"nothing received", "a.exe", 0, "", nullptr, "incomplete download"},
      {"nothing received, total announced", "a.exe", 3, "", nullptr, "incomplete download"},
      {"cut short", "a.exe", 3, "YWJj", [](const fs::path& p) { fs::resize_file(p, 2); },
       "incomplete download"},
      {"grown by another program", "a.exe", 3, "YWJj",
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << "x"; }, "incomplete download"},
      {"removed", "a.exe", 3, "YWJj", [](const fs::path& p) { fs::remove(p); },
       "incomplete download"},
      {"replaced by a link to the same bytes", "a.exe", 3, "YWJj",
       [](const fs::path& p) {
         fs::rename(p, p.string() + ".real");
         fs::create_symlink(p.string() + ".real", p);
       },
       "incomplete download"},
      {"not executable", "a.exe", 3, "YWJj", nullptr,
       "Failed to start installer: Permission denied (os error 13)"},
      {"not a program", "a.msi", 0, "YWJj",
       [](const fs::path& p) { fs::permissions(p, fs::perms(0755)); },
       "Failed to start installer: Exec format error (os error 8)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A name of its own, so that what one case did to its file stays with it.
    const std::string path = download(std::to_string(++n) + c.filename, c.base64, c.total);
    if (c.after) c.after(path);
    const auto before = fields();
    // The last two cases pass the checks and fail at the start itself: the .exe has no execute
    // bit, and "abc" is no program format.
    EXPECT_EQ(error_of(update_install(slot_)), c.answer) << c.name;
    EXPECT_EQ(fields().file_path, before.file_path) << c.name;
    EXPECT_EQ(fields().bytes_received, before.bytes_received) << c.name;
  }
}

// Real children: the file itself with its arguments for .exe and .msi, the AppImage made
// executable and run bare, and a .deb handed to xdg-open.
TEST_F(InstallerCommands, InstallStartsEachKindItsOwnWay) {
  // Each child writes to a .part file here, named after the program that ran, and then renames it.
  // The rename is one step, so wait_for_file sees a finished record or none.
  const fs::path out = tmp_.path() / "out";
  fs::create_directory(out);
  // The child records its arguments, one a line; for the AppImage also its own mode.
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() +
                             "/'\"$(basename \"$0\")\".part\nmv '" + out.string() +
                             "/'\"$(basename \"$0\")\".part '" + out.string() +
                             "/'\"$(basename \"$0\")\"\n";
  const fs::path bin = tmp_.path() / "bin";
  fs::create_directory(bin);
  write_file(bin / "xdg-open", script, fs::perms(0755));
  const std::string saved_path = getenv("PATH");
  // The test's folder comes first in PATH, so the lookup of xdg-open finds the recording script
  // and no desktop handler opens the .deb.
  setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);

  std::string base64;
  {
    // The script itself as the download.
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Newlines fill the script up to a multiple of three bytes, so the encoding needs no '=', and
    // the shell ignores them at the end.
    std::string padded = script;
    while (padded.size() % 3) padded += '\n';
    for (std::size_t i = 0; i < padded.size(); i += 3) {
      // Three bytes make 24 bits, read off as four 6-bit indexes from the top: "abc" is 0x616263,
      // giving 24, 22, 9 and 35, hence "YWJj".
      const unsigned v = (static_cast<unsigned char>(padded[i]) << 16) |
                         (static_cast<unsigned char>(padded[i + 1]) << 8) |
                         static_cast<unsigned char>(padded[i + 2]);
      for (int shift : {18, 12, 6, 0}) base64 += kAlphabet[(v >> shift) & 63];
    }
  }
  const struct {
    const char* filename;
    const char* recorder;  // the program that ran
    bool chmod_first;      // the test makes it executable (only an AppImage is made so)
    // The AppImage gets no arguments, and printf without any still prints its format once with an
    // empty %s, hence the single newline.
    std::string arguments;
  } cases[] = {
      {"Setup.EXE", "Setup.EXE", true, "/S\n/UPDATE\n/R\n"},
      {"setup.msi", "setup.msi", true, "/S\n/UPDATE\n/R\n"},
      {"velto.AppImage", "velto.AppImage", false, "\n"},
      {"velto.deb", "xdg-open", false, (folder_ / "velto.deb").string() + "\n"},
  };
  for (const auto& c : cases) {
    const std::string path = download(c.filename, base64, 0);
    if (c.chmod_first) fs::permissions(path, fs::perms(0700));
    const auto started = update_install(slot_);
    ASSERT_TRUE(started) << c.filename << ": " << started.error();
    EXPECT_EQ(*started, path);
    EXPECT_EQ(wait_for_file(out / c.recorder), c.arguments) << c.filename;
    fs::remove(out / c.recorder);
  }
  EXPECT_EQ(fs::status(folder_ / "velto.AppImage").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(folder_ / "velto.deb").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(velto::testing::zombie_children_after_reaping(), 0);
}

TEST_F(InstallerCommands, APoisonedSlotIsNotUsed) {
  ASSERT_TRUE(update_begin(slot_, "setup.exe", 0));
  ASSERT_TRUE(update_chunk(slot_, "YWJj"));
  try {
    // The exception destroys `held` during unwinding, and a lock given up that way poisons the
    // slot for every later command.
    auto held = slot_.lock();
    ASSERT_TRUE(held);
    (*held)->bytes_received = 99;  // a half-done change, then the holder fails
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_of(update_chunk(slot_, "YWJj")), "state poisoned");
  EXPECT_EQ(error_of(update_install(slot_)), "state poisoned");
  EXPECT_EQ(error_of(update_begin(slot_, "other.exe", 0)), "state poisoned");
  EXPECT_EQ(read_file(folder_ / "setup.exe"), "abc");
  EXPECT_TRUE(fs::exists(folder_ / "other.exe"));  // made before the slot was met
  EXPECT_FALSE(slot_.lock());
}

// Many writers at once: every chunk lands whole at the place its answer names.
TEST_F(InstallerCommands, ConcurrentChunksNeverInterleave) {
  const auto path = update_begin(slot_, "setup.exe", 0);
  ASSERT_TRUE(path);
  // Chunk t*100+i is 3000 copies of one letter triple, so a torn write shows.
  constexpr int kThreads = 8, kChunks = 40;
  std::vector<std::vector<std::uint64_t>> answers(kThreads);
  std::vector<std::thread> threads;
  // Base64 of the triples in `plain` below, in the same order; 3000 of one make 12000 characters
  // and decode to 9000 bytes.
  const char* triples[] = {"YWJj", "ZGVm", "Z2hp", "amts", "bW5v", "cHFy", "c3R1", "dnd4"};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string data;
      for (int k = 0; k < 3000; ++k) data += triples[t];
      for (int i = 0; i < kChunks; ++i) {
        const auto count = update_chunk(slot_, data);
        answers[t].push_back(count ? count->received : 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string file = read_file(*path);
  // 9000 * 8 * 40 = 2880000 bytes. A lost or refused chunk shows here, before the answers are used
  // as offsets.
  ASSERT_EQ(file.size(), 9000u * kThreads * kChunks);
  std::set<std::uint64_t> seen;
  const char* plain[] = {"abc", "def", "ghi", "jkl", "mno", "pqr", "stu", "vwx"};
  for (int t = 0; t < kThreads; ++t) {
    for (const std::uint64_t end : answers[t]) {
      // An answer is the count just after its chunk, so 18000 means bytes 9000 to 17999. Distinct
      // multiples of 9000 cannot overlap.
      ASSERT_TRUE(seen.insert(end).second) << "two chunks answered " << end;
      ASSERT_EQ(end % 9000, 0u);
      std::string expected;
      for (int k = 0; k < 3000; ++k) expected += plain[t];
      ASSERT_EQ(file.substr(end - 9000, 9000), expected) << "chunk ending at " << end;
    }
  }
}

TEST(InstallerExit, WaitsNineTenthsOfASecond) {
  EXPECT_EQ(install_exit_delay(), std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace velto
