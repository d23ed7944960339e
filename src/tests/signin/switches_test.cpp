// The two switches as a user runs them: the real program from a shell with no display,
// on the test session's keyring (or none, or a locked one), with a private sign-in
// directory. The program is the loopback build whose sign-in API is the mock on the
// switches' own port; every case of this file holds that port's lock, so what reaches
// the port is what the program under test sent, and a case with no mock there has
// nothing listening.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shared_signin/device_lock.hpp"
#include "shared_signin/marker.hpp"
#include "signin_test_support.hpp"

namespace velto::signin {
namespace {

using namespace testing;

struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Reads both pipes to their ends at once: a sanitized child writes its report to standard
/// error at exit, and a report larger than a pipe holds must not wait on the other pipe.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
}

/// Runs the loopback program with `args`, no display, VELTO_SIGNIN_DIR = `dir`, and
/// `wrapper` in front; standard output and error apart.
Run run_program(const std::vector<std::string>& args, const std::filesystem::path& dir,
                const std::vector<std::string>& wrapper = {},
                const std::map<std::string, std::string>& extra = {}) {
  std::vector<std::string> argv = wrapper;
  for (const auto* item : {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"}) argv.push_back(item);
  argv.push_back("VELTO_SIGNIN_DIR=" + dir.string());
  for (const auto& [name, value] : extra) argv.push_back(name + "=" + value);
  argv.push_back(VELTO_SWITCHES_PROGRAM);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (auto& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Run run;
  drain(out[0], err[0], run.out, run.err);
  if (spawned == 0) run.exit_code = wait_exit_code(pid);
  return run;
}

void expect_no_secret(const Run& run) {
  EXPECT_FALSE(holds_secret(run.out)) << "a secret on standard output";
  EXPECT_FALSE(holds_secret(run.err)) << "a secret on standard error";
  EXPECT_FALSE(velto::testing::sanitizer_reported(run.err)) << run.err;
}

const SharedRecord kRecord{1, kUser, kOldRefresh, 9};

/// A sign-in test whose API, the mock on the port the program was built for, is up unless
/// `api_up` says otherwise.
class SwitchFixture : public SigninFixture {
 protected:
  void SetUp() override {
    SigninFixture::SetUp();
    if (IsSkipped() || HasFatalFailure() || !api_up()) return;
    api_ = MockSigninApi::start("127.0.0.1", VELTO_SWITCHES_PORT);
    ASSERT_NE(api_, nullptr) << "no mock on the switches' port " << VELTO_SWITCHES_PORT;
    api_->script({"/api/auth/logout", 204, ""});
  }
  virtual bool api_up() const { return true; }

  /// What reached the API; the program waits for the head of each reply, so by its exit
  /// everything it sent is in the log.
  std::vector<MockRequest> requests() {
    return api_ ? api_->log().requests : std::vector<MockRequest>{};
  }

  /// Exactly one logout everywhere, with the record's refresh token.
  void expect_one_logout_of(const std::string& refresh) {
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u) << "one logout, and nothing else";
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/api/auth/logout");
    const auto body = nlohmann::json::parse(sent[0].body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << sent[0].body;
    EXPECT_TRUE(body.value("refreshToken", "") == refresh) << "not the record's refresh token";
    EXPECT_EQ(body.value("everywhere", false), true);
  }

  std::unique_ptr<MockSigninApi> api_;
};

struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  enum { none, record, invalid_text } stored;
  std::map<std::string, std::string> env;
  std::string out;
  bool signs_out;  // the entry goes and the marker rises
  bool api_up = true;
  friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
};

class SigninSwitch : public SwitchFixture, public ::testing::WithParamInterface<SwitchCase> {
 protected:
  bool api_up() const override { return GetParam().api_up; }
};

TEST_P(SigninSwitch, PrintsOneLineAndExitsZero) {
  const auto& c = GetParam();
  if (c.stored == SwitchCase::record) store(kRecord);
  if (c.stored == SwitchCase::invalid_text) store_text("not a record");
  const auto run = run_program(c.args, dir_, {}, c.env);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "") << "a switch writes no log line";
  expect_no_secret(run);
  const auto entry = Vault::shared().entry();
  ASSERT_TRUE(entry.has_value());
  const auto text = entry->get();
  ASSERT_TRUE(text.has_value());
  if (c.signs_out) {
    EXPECT_FALSE(text->has_value());
    EXPECT_GT(read_signed_out_at(dir_), 0);
  } else {
    EXPECT_EQ(text->has_value(), c.stored != SwitchCase::none) << "the state query changed it";
    EXPECT_EQ(read_signed_out_at(dir_), 0);
  }
  if (c.signs_out && c.stored == SwitchCase::record && c.api_up) {
    expect_one_logout_of(kOldRefresh);
  } else {
    EXPECT_TRUE(requests().empty()) << "a request without a record to sign out";
  }
}

const std::string kSignedIn = "shared sign-in: signed in\n";
const std::string kSignedOut = "shared sign-in: signed out\n";
const std::string kRemoved = "shared sign-in: signed out (record removed)\n";
const std::string kNoRecord = "shared sign-in: signed out (no record)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SigninSwitch,
    ::testing::Values(
        SwitchCase{
            "state_record", {"--velto-signin-state"}, SwitchCase::record, {}, kSignedIn, false},
        SwitchCase{"state_record_shared_signin_off",
                   {"--velto-signin-state"},
                   SwitchCase::record,
                   {{"VELTO_SHARED_SIGNIN", "0"}},
                   kSignedIn,
                   false},
        SwitchCase{
            "state_no_record", {"--velto-signin-state"}, SwitchCase::none, {}, kSignedOut, false},
        SwitchCase{"state_invalid_text",
                   {"--velto-signin-state"},
                   SwitchCase::invalid_text,
                   {},
                   kSignedOut,
                   false},
        SwitchCase{"both_switches_state_wins",
                   {"--velto-signout", "--velto-signin-state"},
                   SwitchCase::record,
                   {},
                   kSignedIn,
                   false},
        SwitchCase{"signout_record", {"--velto-signout"}, SwitchCase::record, {}, kRemoved, true},
        SwitchCase{"signout_record_shared_signin_off",
                   {"--velto-signout"},
                   SwitchCase::record,
                   {{"VELTO_SHARED_SIGNIN", "0"}},
                   kRemoved,
                   true},
        // Nothing listens on the API's port: the logout is lost, the sign-out is not.
        SwitchCase{"signout_record_api_unreachable",
                   {"--velto-signout"},
                   SwitchCase::record,
                   {},
                   kRemoved,
                   true,
                   false},
        SwitchCase{"signout_after_an_address",
                   {"https://localhost/app/gorvane", "--velto-signout"},
                   SwitchCase::record,
                   {},
                   kRemoved,
                   true},
        SwitchCase{"signout_no_record", {"--velto-signout"}, SwitchCase::none, {}, kNoRecord, true},
        SwitchCase{"signout_invalid_text",
                   {"--velto-signout"},
                   SwitchCase::invalid_text,
                   {},
                   kNoRecord,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

using SigninSwitchFailure = SwitchFixture;

// This process holds the lock, so for the program it is another holder.
TEST_F(SigninSwitchFailure, SignoutWhileTheLockIsHeldIsBusy) {
  store(kRecord);
  auto held = acquire_device_lock(dir_, std::chrono::seconds(0));
  ASSERT_TRUE(held.has_value());
  const auto run = run_program({"--velto-signout"}, dir_);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "shared sign-in: sign-out failed (busy)\n");
  expect_no_secret(run);
  const auto kept = stored();
  EXPECT_TRUE(kept && *kept == kRecord);
  EXPECT_EQ(read_signed_out_at(dir_), 0);
  EXPECT_TRUE(requests().empty()) << "a logout while another holds the lock";
}

// A session bus that knows no Secret Service.
TEST_F(SigninSwitchFailure, NoSecretServiceOnTheBus) {
  const auto config = write_bus_without_services(tmp_.path());
  // The bus daemon's own notices go to a file, so the program's streams are its own.
  const auto daemon = tmp_.path() / "dbus-daemon";
  write_file(daemon, "#!/bin/sh\nexec dbus-daemon \"$@\" >>'" +
                         (tmp_.path() / "dbus.log").string() + "' 2>&1\n");
  ASSERT_EQ(::chmod(daemon.c_str(), 0700), 0);
  const std::vector<std::string> bus = {"dbus-run-session", "--config-file=" + config.string(),
                                        "--dbus-daemon=" + daemon.string(), "--"};
  const auto signout = run_program({"--velto-signout"}, dir_, bus);
  EXPECT_EQ(signout.exit_code, 2);
  EXPECT_EQ(signout.out, "");
  EXPECT_EQ(signout.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(read_signed_out_at(dir_), 0) << "the marker rose without a sign-out";
  const auto state = run_program({"--velto-signin-state"}, dir_, bus);
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.out, kSignedOut);
  EXPECT_EQ(state.err, "");
  EXPECT_TRUE(requests().empty()) << "a logout without a Secret Service";
}

// ---- a locked keyring, in a test session of its own ----

int shell_status(const std::string& command) {
  return wait_exit_code(spawn({"sh", "-c", command}, {}));
}

TEST(SigninSwitchChild, LockedKeyringWorker) {
  if (!child_role_is("switch-locked")) GTEST_SKIP() << "runs only as a child";
  ASSERT_EQ(not_isolated(), std::nullopt);
  TempDir tmp;
  const auto dir = tmp.path() / "signin";
  ASSERT_TRUE(Vault::shared().store(kRecord.to_json()).has_value());
  ASSERT_EQ(shell_status("gdbus call --session --dest org.freedesktop.secrets --object-path "
                         "/org/freedesktop/secrets --method "
                         "org.freedesktop.Secret.Service.Lock "
                         "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null 2>&1"),
            0);
  const auto signout = run_program({"--velto-signout"}, dir);
  EXPECT_EQ(signout.exit_code, 2);
  EXPECT_EQ(signout.out, "");
  EXPECT_EQ(signout.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(read_signed_out_at(dir), 0);
  const auto state = run_program({"--velto-signin-state"}, dir);
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.out, kSignedOut);
  expect_no_secret(signout);
  expect_no_secret(state);
}

TEST(SigninSwitchLocked, LockedKeyringIsNoVault) {
  const auto child = run_self("SigninSwitchChild.LockedKeyringWorker",
                              {{kChildRole, "switch-locked"}, {"VELTO_NO_DISPLAY", "1"}},
                              {VELTO_SOURCE_DIR "/tools/test-session"});
  EXPECT_TRUE(child_passed(child)) << child.output;
}

}  // namespace
}  // namespace velto::signin
