#include "startup.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support/dirvault_support.hpp"

extern char** environ;

namespace velto {
namespace {

constexpr const char* kBuiltin = "https://app.velto.example/app/gorvane?standalone=1&sv=1.0.0.2";

std::vector<std::string> argv_of(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"velto-gorvane"};
  args.insert(args.end(), rest);
  return args;
}

struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  StartSwitch expected;
};

class SwitchScan : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchScan, FindsWholeArgumentSwitches) {
  EXPECT_EQ(scan_switches(GetParam().args), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Args, SwitchScan,
    ::testing::Values(
        SwitchCase{"NoArguments", argv_of({}), StartSwitch::none},
        SwitchCase{"State", argv_of({"--velto-signin-state"}), StartSwitch::signin_state},
        SwitchCase{"SignoutAfterAddress",
                   argv_of({"https://app.velto.example/x", "--velto-signout"}),
                   StartSwitch::signout},
        SwitchCase{"BothStateFirst", argv_of({"--velto-signin-state", "--velto-signout"}),
                   StartSwitch::signin_state},
        SwitchCase{"BothSignoutFirst", argv_of({"--velto-signout", "--velto-signin-state"}),
                   StartSwitch::signin_state},
        SwitchCase{"ProgramNameCounts", {"--velto-signout"}, StartSwitch::signout},
        SwitchCase{"WithValue", argv_of({"--velto-signout=1"}), StartSwitch::none},
        SwitchCase{"Capitals", argv_of({"--VELTO-SIGNOUT"}), StartSwitch::none},
        SwitchCase{"SingleHyphen", argv_of({"-velto-signout"}), StartSwitch::none},
        SwitchCase{"TrailingBlank", argv_of({"--velto-signout "}), StartSwitch::none},
        SwitchCase{"Prefix", argv_of({"--velto-signin"}), StartSwitch::none},
        SwitchCase{"NotUtf8", argv_of({"--velto-signout\xff"}), StartSwitch::none}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddressCase {
  const char* name;
  std::vector<std::string> args;
  bool chosen;  // the first argument, as typed; else the built-in address
};

class StartAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StartAddress, ChoosesFirstArgumentOnlyOnTheBuiltinHost) {
  const auto& c = GetParam();
  EXPECT_EQ(choose_start_address(c.args, kBuiltin), c.chosen ? c.args[1] : kBuiltin);
}

INSTANTIATE_TEST_SUITE_P(
    Args, StartAddress,
    ::testing::Values(
        AddressCase{"OnlyProgramName", argv_of({}), false},
        AddressCase{"OtherPathQueryFragment",
                    argv_of({"https://app.velto.example/app/other?a=1&b=%zz#frag"}), true},
        AddressCase{"ExplicitPort", argv_of({"https://app.velto.example:8443/x"}), true},
        AddressCase{"UserAndPassword", argv_of({"https://u:p@app.velto.example/"}), true},
        AddressCase{"CapitalSchemeAndHost", argv_of({"HTTPS://APP.VELTO.EXAMPLE/App"}), true},
        AddressCase{"BackslashesReadAsSlashes", argv_of({"https:\\\\app.velto.example\\x"}), true},
        AddressCase{"TabInsideHost", argv_of({"https://app.velto\t.example/"}), true},
        AddressCase{"Http", argv_of({"http://app.velto.example/app/gorvane"}), false},
        AddressCase{"OtherHost", argv_of({"https://example.com/app/gorvane"}), false},
        AddressCase{"HostWithSuffix", argv_of({"https://app.velto.example.evil.com/"}), false},
        AddressCase{"HostWithPrefix", argv_of({"https://evilapp.velto.example/"}), false},
        AddressCase{"UserInfoTrick", argv_of({"https://app.velto.example@evil.com/"}), false},
        // A backslash ends the authority of a special address, so "@evil.com" is path.
        AddressCase{"BackslashBeforeAt", argv_of({"https://app.velto.example\\@evil.com/"}), true},
        AddressCase{"RelativePath", argv_of({"/app/gorvane"}), false},
        AddressCase{"NotAnAddress", argv_of({"hello"}), false},
        AddressCase{"SwitchLookalike", argv_of({"--velto-signout=1"}), false},
        AddressCase{"NotUtf8", argv_of({"https://app.velto.example/\xff"}), false},
        AddressCase{"OnlyFirstArgumentCounts", argv_of({"nope", "https://app.velto.example/"}),
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartAddress, UnparsableBuiltinIsHandedOnUnchanged) {
  const auto args = argv_of({"https://app.velto.example/"});
  EXPECT_EQ(choose_start_address(args, "https://[bad"), "https://[bad");
}

class WebkitDefaults : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  }
};

TEST_F(WebkitDefaults, SetsOnlyVariablesThatAreUnset) {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "", 1);
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  apply_webkit_defaults();
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "");
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");

  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "\xff", 1);
  apply_webkit_defaults();
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "\xff");

  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  apply_webkit_defaults();
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

struct RunResult {
  int status = -1;
  std::string err;
};

// Runs the real program with the given arguments and collects its standard error.
RunResult run_program(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  std::string program = VELTO_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  RunResult result;
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buf[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) result.err.append(buf, n);
  close(pipe_fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

// The state query only reads, so it can run on the session's shared entry (under its lock,
// as the cases that write it store and remove it); the sign-out paths run on a private
// directory in the sign-in switch tests.
TEST(Program, SwitchPathsEndWithoutAShell) {
  const signin::testing::SessionKeyringLock keyring;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--velto-signin-state"}, {"--velto-signout", "--velto-signin-state"}}) {
    const auto r = run_program(args);
    ASSERT_TRUE(WIFEXITED(r.status)) << args[0];
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.err, "") << "the shell started, or the state query logged";
  }
}

}  // namespace
}  // namespace velto
