// Helpers of the program's sign-in tests: the real keyring of the test session, the
// loopback sign-in API mock, a private sign-in directory and a capture of standard error.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "test_support/dirvault_support.hpp"
#include "test_support/net_mock.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/vault.hpp"

namespace velto::signin::testing {

// Secrets the tests use; every captured stream is searched for them.
inline const std::string kUser = "user-7QW";
inline const std::string kOldRefresh = "oldrefresh-0123456789abcdef";
inline const std::string kNewRefresh = "newrefresh-fedcba9876543210";
inline const std::string kAccess = "access-AAAA1111BBBB2222";
inline const std::string kTicket = "ticket-TTTT5555UUUU6666";

inline bool holds_secret(const std::string& text) {
  for (const auto* secret : {&kUser, &kOldRefresh, &kNewRefresh, &kAccess, &kTicket}) {
    if (text.find(*secret) != std::string::npos) return true;
  }
  return false;
}

/// Everything written to standard error (fd 2) while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    char name[] = "/tmp/velto-stderr.XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_, STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    std::string out;
    ::lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(file_, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

inline std::string session_body(const std::string& user_json, const std::string& refresh) {
  return R"({"user":{"id":)" + user_json + R"(},"token":"session-access-x","refreshToken":")" +
         refresh + R"("})";
}

/// A test on the session's shared entry with the mock on loopback and a private
/// sign-in directory; the entry is empty at the start and the end.
class SigninFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = not_isolated()) GTEST_SKIP() << *why;
    keyring_ = std::make_unique<SessionKeyringLock>();
    ASSERT_TRUE(Vault::shared().remove().has_value());
    mock_ = MockSigninApi::start();
    ASSERT_NE(mock_, nullptr);
    env_.set("SSL_CERT_FILE", VELTO_TEST_CERT);
    env_.set("SSL_CERT_DIR", std::nullopt);
    env_.set("NO_PROXY", "127.0.0.1,localhost");
    env_.set("no_proxy", "127.0.0.1,localhost");
    dir_ = tmp_.path() / "signin";
  }
  void TearDown() override {
    if (keyring_) (void)Vault::shared().remove();
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(mock_->port()); }
  void store(const SharedRecord& record) const {
    ASSERT_TRUE(Vault::shared().store(record.to_json()).has_value());
  }
  void store_text(const std::string& text) const {
    ASSERT_TRUE(Vault::shared().store(text).has_value());
  }
  /// The stored record, or none; a store failure fails the test.
  std::optional<SharedRecord> stored() const {
    auto loaded = Vault::shared().load();
    EXPECT_TRUE(loaded.has_value());
    return loaded ? *loaded : std::nullopt;
  }
  bool lock_file_exists() const { return std::filesystem::exists(dir_ / "device.lock"); }

  EnvGuard env_;
  TempDir tmp_;
  std::filesystem::path dir_;
  std::unique_ptr<SessionKeyringLock> keyring_;
  std::unique_ptr<MockSigninApi> mock_;
};

}  // namespace velto::signin::testing
