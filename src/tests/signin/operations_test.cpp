// The sign-in operations on the test session's real keyring, against the loopback
// sign-in API mock: what each job answers, logs, sends and leaves in the store.
//
// Cases print only their names and records are compared with EXPECT_TRUE, so that no
// token or user id reaches a failure message.
#include "signin/operations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "shared_signin/device_lock.hpp"
#include "shared_signin/marker.hpp"
#include "signin_test_support.hpp"

namespace velto::signin {
namespace {

using namespace testing;

const SharedRecord kOtherUser{1, "other-user", kOldRefresh, 5};

std::string ticket_body(const std::string& ticket) { return R"({"ticket":")" + ticket + R"("})"; }

struct Canned {
  int status = 0;  // 0: not scripted, so the mock answers 404
  std::string body;
};

struct JobCase {
  const char* name;
  bool mint;  // else adopt
  Canned ticket;
  Canned session;
  std::optional<std::string> failure;  // none: success
  friend void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }
};

class SigninJob : public SigninFixture, public ::testing::WithParamInterface<JobCase> {};

TEST_P(SigninJob, AnswersLogsAndStores) {
  const auto& c = GetParam();
  store(kOtherUser);
  if (c.ticket.status) mock_->script({"/api/sso/ticket", c.ticket.status, c.ticket.body});
  if (c.session.status) {
    mock_->script({"/api/sso/client-session", c.session.status, c.session.body});
  }
  StderrCapture err;
  const auto result =
      c.mint ? signin_mint_job(dir_, kAccess, base()) : signin_adopt_job(dir_, kTicket, base());
  const std::string log = err.text();
  const std::string name = c.mint ? "mint" : "adopt";

  if (c.failure) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.failure);
    EXPECT_EQ(log, "[velto-signin] " + name + ": " + *c.failure + "\n");
    // No failure removes or replaces what was stored.
    const auto kept = stored();
    EXPECT_TRUE(kept && *kept == kOtherUser);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(*result);
    EXPECT_EQ(log, "[velto-signin] " + name + ": shared record written\n");
    const auto now = stored();
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(now->user_id == kUser && now->refresh_token == kNewRefresh);
  }
  EXPECT_FALSE(holds_secret(log));
  EXPECT_FALSE(lock_file_exists()) << "the lock was not released";

  const auto requests = mock_->log().requests;
  if (c.mint) {
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/sso/ticket");
    EXPECT_TRUE(requests[0].header("Authorization") ==
                std::vector<std::string>{"Bearer " + kAccess});
  }
  // Every case that scripts the client session gets that far.
  const bool session_called = c.session.status != 0;
  ASSERT_EQ(requests.size(), (c.mint ? 1u : 0u) + (session_called ? 1u : 0u));
  if (session_called) {
    const auto& last = requests.back();
    EXPECT_EQ(last.path, "/api/sso/client-session");
    const auto body = nlohmann::json::parse(last.body, nullptr, false);
    EXPECT_TRUE(body.value("ticket", "") == (c.mint ? "ticket-from-mint-0001" : kTicket));
  }
}

const Canned kTicketOk{200, ticket_body("ticket-from-mint-0001")};
const Canned kSessionOk{200, session_body("\"" + kUser + "\"", kNewRefresh)};

INSTANTIATE_TEST_SUITE_P(
    Cases, SigninJob,
    ::testing::Values(
        JobCase{"mint_replaces_another_users_record", true, kTicketOk, kSessionOk, std::nullopt},
        JobCase{"mint_ticket_401", true, {401, ""}, {}, "refused"},
        JobCase{"mint_ticket_403", true, {403, ""}, {}, "refused"},
        JobCase{"mint_ticket_500", true, {500, ""}, {}, "unavailable"},
        JobCase{
            "mint_ticket_15_bytes", true, {200, ticket_body("fifteen-bytes!!")}, {}, "bad-reply"},
        JobCase{"mint_session_403", true, kTicketOk, {403, ""}, "refused"},
        JobCase{"mint_session_user_id_number",
                true,
                kTicketOk,
                {200, session_body("42", kNewRefresh)},
                "bad-reply"},
        JobCase{"mint_session_user_id_65",
                true,
                kTicketOk,
                {200, session_body("\"" + std::string(65, 'u') + "\"", kNewRefresh)},
                "no-vault"},
        JobCase{"mint_session_user_id_full_stop",
                true,
                kTicketOk,
                {200, session_body("\"a.b\"", kNewRefresh)},
                "no-vault"},
        JobCase{"mint_session_refresh_15",
                true,
                kTicketOk,
                {200, session_body("\"" + kUser + "\"", std::string(15, 'r'))},
                "no-vault"},
        JobCase{"adopt_success", false, {}, kSessionOk, std::nullopt},
        JobCase{"adopt_session_401", false, {}, {401, ""}, "refused"},
        JobCase{"adopt_session_502", false, {}, {502, ""}, "unavailable"},
        JobCase{"adopt_session_not_json", false, {}, {200, "<html>"}, "bad-reply"}),
    [](const auto& info) { return std::string(info.param.name); });

using SigninJobInput = SigninFixture;

// Blank input fails at once: no lock file (not even the directory), no request.
TEST_F(SigninJobInput, BlankTokenOrTicketFailsBeforeTheLock) {
  for (const bool mint : {true, false}) {
    StderrCapture err;
    const auto result =
        mint ? signin_mint_job(dir_, " \t\n ", base()) : signin_adopt_job(dir_, "  ", base());
    const std::string text = mint ? "bad-token" : "bad-ticket";
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), text);
    EXPECT_EQ(err.text(),
              "[velto-signin] " + std::string(mint ? "mint: " : "adopt: ") + text + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_));
  }
  EXPECT_TRUE(mock_->log().requests.empty());
}

// Trimming only decides emptiness: the request carries the text as the page sent it.
TEST_F(SigninJobInput, BlanksAroundTheTicketAreSent) {
  mock_->script({"/api/sso/client-session", 200, kSessionOk.body});
  const std::string padded = "  " + kTicket + " ";
  ASSERT_TRUE(signin_adopt_job(dir_, padded, base()).has_value());
  const auto requests = mock_->log().requests;
  ASSERT_EQ(requests.size(), 1u);
  const auto body = nlohmann::json::parse(requests[0].body, nullptr, false);
  EXPECT_TRUE(body.value("ticket", "") == padded);
}

// ---- forget ----

struct ForgetCase {
  const char* name;
  enum { none, record, invalid_text } stored;
  bool api_up;
  bool existed;
  friend void PrintTo(const ForgetCase& c, std::ostream* os) { *os << c.name; }
};

class SigninForget : public SigninFixture, public ::testing::WithParamInterface<ForgetCase> {};

TEST_P(SigninForget, RemovesTheEntryAndRaisesTheMarker) {
  const auto& c = GetParam();
  if (c.stored == ForgetCase::record) store(SharedRecord{1, kUser, kOldRefresh, 9});
  if (c.stored == ForgetCase::invalid_text) store_text(R"({"v":1,"user_id":"a.b"})");
  mock_->script({"/api/auth/logout", 204, ""});
  // A closed port: the logout cannot be sent, which must not matter.
  const std::string url = c.api_up ? base() : "https://127.0.0.1:1";
  StderrCapture err;
  const auto result = signin_forget_job(dir_, url);
  const std::string log = err.text();

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, c.existed);
  EXPECT_EQ(log, c.existed ? "[velto-signin] forget: record removed\n"
                           : "[velto-signin] forget: no record\n");
  EXPECT_FALSE(holds_secret(log));
  const auto entry = Vault::shared().entry();
  ASSERT_TRUE(entry.has_value());
  const auto text = entry->get();
  ASSERT_TRUE(text.has_value());
  EXPECT_FALSE(text->has_value()) << "the entry is still there";
  EXPECT_GT(read_signed_out_at(dir_), 0);
  EXPECT_FALSE(lock_file_exists());

  const auto requests = mock_->log().requests;
  if (c.stored == ForgetCase::record && c.api_up) {
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/auth/logout");
    const auto body = nlohmann::json::parse(requests[0].body, nullptr, false);
    EXPECT_TRUE(body.value("refreshToken", "") == kOldRefresh);
    EXPECT_EQ(body.value("everywhere", false), true);
  } else {
    EXPECT_TRUE(requests.empty()) << "a logout was sent without a record";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SigninForget,
    ::testing::Values(ForgetCase{"no_record", ForgetCase::none, true, false},
                      ForgetCase{"invalid_text", ForgetCase::invalid_text, true, false},
                      ForgetCase{"record", ForgetCase::record, true, true},
                      ForgetCase{"record_api_unreachable", ForgetCase::record, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The marker always grows, also when two sign-outs come within one millisecond.
TEST_F(SigninForget, EachForgetRaisesTheMarkerAgain) {
  ASSERT_TRUE(signin_forget_job(dir_, base()).has_value());
  const auto first = read_signed_out_at(dir_);
  ASSERT_TRUE(signin_forget_job(dir_, base()).has_value());
  EXPECT_GT(read_signed_out_at(dir_), first);
}

// ---- a lock held elsewhere ----

struct BusyCase {
  const char* name;
  int job;  // 0 mint, 1 adopt, 2 forget
  friend void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }
};

class SigninBusy : public SigninFixture, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(SigninBusy, GivesUpAfterTheLockTimeOutAndTouchesNothing) {
  const SharedRecord record{1, kUser, kOldRefresh, 9};
  store(record);
  mock_->script({"/api/sso/ticket", 200, kTicketOk.body});
  mock_->script({"/api/sso/client-session", 200, kSessionOk.body});
  auto held = acquire_device_lock(dir_, std::chrono::seconds(0));
  ASSERT_TRUE(held.has_value());
  const auto start = std::chrono::steady_clock::now();
  StderrCapture err;
  const auto result = GetParam().job == 0   ? signin_mint_job(dir_, kAccess, base())
                      : GetParam().job == 1 ? signin_adopt_job(dir_, kTicket, base())
                                            : signin_forget_job(dir_, base());
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "busy");
  EXPECT_TRUE(err.text().ends_with(": busy\n"));
  // The 3 s time-out, with room on both sides; a tenth or ten times it fails.
  EXPECT_GE(waited, std::chrono::milliseconds(2500));
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_TRUE(mock_->log().requests.empty());
  const auto kept = stored();
  EXPECT_TRUE(kept && *kept == record);
  EXPECT_EQ(read_signed_out_at(dir_), 0);
  EXPECT_TRUE(lock_file_exists()) << "the other holder's lock was taken away";
}

INSTANTIATE_TEST_SUITE_P(Cases, SigninBusy,
                         ::testing::Values(BusyCase{"mint", 0}, BusyCase{"adopt", 1},
                                           BusyCase{"forget", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SigninFailureText, NetErrorsMapByOneTable) {
  EXPECT_EQ(signin_failure_of(NetErrorKind::Rejected).text(), "refused");
  EXPECT_EQ(signin_failure_of(NetErrorKind::Unavailable).text(), "unavailable");
  EXPECT_EQ(signin_failure_of(NetErrorKind::BadReply).text(), "bad-reply");
  EXPECT_EQ(SigninFailure::busy().text(), "busy");
  EXPECT_EQ(SigninFailure::no_vault().text(), "no-vault");
}

}  // namespace
}  // namespace velto::signin
