// The sign-in API client against a scripted HTTPS server on loopback.
//
// Tokens, tickets and user ids are compared with EXPECT_TRUE(a == b), so that no
// failure message ever shows one.
#include "shared_signin/net.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>

#include "test_support/net_mock.hpp"
#include "shared_signin/signin_context.hpp"

namespace velto::signin {

// Internal linkage keeps this printer from clashing with one in another test file.
[[maybe_unused]] static void PrintTo(NetErrorKind kind, std::ostream* out) {
  switch (kind) {
    case NetErrorKind::Rejected:
      *out << "Rejected";
      return;
    case NetErrorKind::Unavailable:
      *out << "Unavailable";
      return;
    case NetErrorKind::BadReply:
      *out << "BadReply";
      return;
  }
}

namespace {

using std::chrono::milliseconds;
using testing::MockLog;
using testing::MockReply;
using testing::MockRequest;
using testing::MockSigninApi;
using Clock = std::chrono::steady_clock;

// What a call gave: its error, or its texts in the order the call returns them.
struct Outcome {
  std::optional<NetErrorKind> error;
  std::vector<std::string> values;
};

template <typename T, typename ToValues>
Outcome outcome_of(const std::expected<T, NetErrorKind>& result, ToValues to_values) {
  if (!result) return {result.error(), {}};
  return {std::nullopt, to_values(*result)};
}

Outcome do_refresh(const SigninHttpClient& client, std::string_view token = "ref-0") {
  return outcome_of(refresh_session(client, token), [](const RefreshedSession& session) {
    return std::vector<std::string>{session.access_token, session.refresh_token};
  });
}

Outcome do_mint(const SigninHttpClient& client, std::string_view token = "acc-0") {
  return outcome_of(mint_ticket(client, token),
                    [](const std::string& ticket) { return std::vector<std::string>{ticket}; });
}

Outcome do_client_session(const SigninHttpClient& client, std::string_view ticket = "tk-0") {
  return outcome_of(client_session(client, ticket), [](const ClientSession& session) {
    return std::vector<std::string>{session.user_id, session.access_token, session.refresh_token};
  });
}

// The three calls that read a reply, each with a reply it accepts.
struct Call {
  const char* name;
  const char* path;
  Outcome (*run)(const SigninHttpClient&);
  const char* good_body;
  std::vector<std::string> good_values;
};

const Call kRefresh{"Refresh",
                    "/api/auth/refresh",
                    [](const SigninHttpClient& c) { return do_refresh(c); },
                    R"({"refreshToken":"ref-2","token":"acc-1"})",
                    {"acc-1", "ref-2"}};
const Call kMint{"Mint",
                 "/api/sso/ticket",
                 [](const SigninHttpClient& c) { return do_mint(c); },
                 R"({"ticket":"0123456789abcdef"})",
                 {"0123456789abcdef"}};
const Call kClientSession{"ClientSession",
                          "/api/sso/client-session",
                          [](const SigninHttpClient& c) { return do_client_session(c); },
                          R"({"refreshToken":"ref-4","token":"acc-3","user":{"id":"u-1"}})",
                          {"u-1", "acc-3", "ref-4"}};
const std::vector<Call> kCalls = {kRefresh, kMint, kClientSession};

class NetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    mock_ = MockSigninApi::start().release();
  }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(mock_, nullptr) << "the mock sign-in API did not start";
    mock_->reset();
    trust_test_certificate();
  }
  void TearDown() override { trust_test_certificate(); }

  static void trust_test_certificate() {
    setenv("SSL_CERT_FILE", VELTO_TEST_CERT, 1);
    unsetenv("SSL_CERT_DIR");
  }
  static void trust_system_store_only() {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }

  static std::string base() { return "https://127.0.0.1:" + std::to_string(mock_->port()); }
  MockSigninApi& mock() { return *mock_; }

  static MockSigninApi* mock_;
};

MockSigninApi* NetTest::mock_ = nullptr;

// ---------------------------------------------------------------------------------
// What goes out

struct RequestCase {
  const char* name;
  const char* path;
  const char* reply;
  std::function<void(const SigninHttpClient&)> invoke;
  std::string body;                          // exactly as it must be sent
  std::optional<std::string> authorization;  // none: the header must be absent
};
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class NetRequestTest : public NetTest, public ::testing::WithParamInterface<RequestCase> {};

// Texts with quotes, a backslash, a slash, a control byte, a tab and non-ASCII bytes
// show the escaping: JSON escapes where it must and sends UTF-8 as it is.
const RequestCase kRequestCases[] = {
    {"Refresh", "/api/auth/refresh", kRefresh.good_body,
     [](const SigninHttpClient& c) { (void)refresh_session(c, "r\"\\/\xC3\xA9\x01\t~"); },
     R"({"refreshToken":"r\"\\/é\u0001\t~"})", std::nullopt},
    {"Mint", "/api/sso/ticket", kMint.good_body,
     [](const SigninHttpClient& c) { (void)mint_ticket(c, "t\xC3\xB6k\ten"); },
     R"({"panel":"tirp-desktop"})", "Bearer t\xC3\xB6k\ten"},
    {"ClientSession", "/api/sso/client-session", kClientSession.good_body,
     [](const SigninHttpClient& c) { (void)client_session(c, " t+/=\xC3\xA9 1"); },
     R"({"ticket":" t+/=é 1"})", std::nullopt},
    {"Logout", "/api/auth/logout", "{}",
     [](const SigninHttpClient& c) { logout_everywhere(c, "ref-\xC3\xB8"); },
     R"({"everywhere":true,"refreshToken":"ref-ø"})", std::nullopt},
};

TEST_P(NetRequestTest, SendsOnePostWithExactBodyAndHeaders) {
  const RequestCase& c = GetParam();
  mock().script({.path = c.path, .body = c.reply});
  c.invoke(signin_http_client(base()));

  const MockLog log = mock().log();
  ASSERT_EQ(log.requests.size(), 1u);
  const MockRequest& request = log.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, c.path);
  EXPECT_TRUE(request.body == c.body) << "the body differs";
  EXPECT_EQ(request.header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(request.header("User-Agent"), std::vector<std::string>{"VeltoDesktop-Signin/0.1.0"});
  EXPECT_EQ(request.header("Accept"), std::vector<std::string>{"*/*"});
  EXPECT_TRUE(request.header("Expect").empty());
  EXPECT_TRUE(request.header("Cookie").empty());
  const auto authorization = request.header("Authorization");
  if (c.authorization) {
    ASSERT_EQ(authorization.size(), 1u);
    EXPECT_TRUE(authorization[0] == *c.authorization) << "the Authorization value differs";
  } else {
    EXPECT_TRUE(authorization.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(NetRequest, NetRequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A value that cannot be a header, or a body text that is not UTF-8, must stop the
// request before a connection is even opened.
struct RefusedCase {
  const char* name;
  std::function<Outcome(const SigninHttpClient&)> run;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class NetRefusedTest : public NetTest, public ::testing::WithParamInterface<RefusedCase> {};

const RefusedCase kRefusedCases[] = {
    {"BearerLineFeed", [](const auto& c) { return do_mint(c, "acc\nX-Extra: 1"); }},
    {"BearerCarriageReturn", [](const auto& c) { return do_mint(c, "acc\r"); }},
    {"BearerNul", [](const auto& c) { return do_mint(c, std::string("acc\0x", 5)); }},
    {"BearerUnitSeparator", [](const auto& c) { return do_mint(c, "acc\x1F"); }},
    {"BearerDelete", [](const auto& c) { return do_mint(c, "acc\x7F"); }},
    {"RefreshTokenNotUtf8", [](const auto& c) { return do_refresh(c, "ref\xFF"); }},
    {"TicketNotUtf8", [](const auto& c) { return do_client_session(c, "\xC3"); }},
};

TEST_P(NetRefusedTest, FailsUnavailableWithoutConnecting) {
  mock().script({.path = "/api/auth/refresh", .body = kRefresh.good_body});
  mock().script({.path = "/api/sso/ticket", .body = kMint.good_body});
  mock().script({.path = "/api/sso/client-session", .body = kClientSession.good_body});
  const Outcome outcome = GetParam().run(signin_http_client(base()));
  EXPECT_EQ(outcome.error, NetErrorKind::Unavailable);
  EXPECT_EQ(mock().log().connections, 0);
}

INSTANTIATE_TEST_SUITE_P(NetRefused, NetRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Statuses

struct StatusCase {
  const char* name;
  int status;
  std::optional<NetErrorKind> expected;  // none: the call succeeds
};

class NetStatusTest : public NetTest,
                      public ::testing::WithParamInterface<std::tuple<Call, StatusCase>> {};
void PrintTo(const std::tuple<Call, StatusCase>& p, std::ostream* out) {
  *out << std::get<0>(p).name << "/" << std::get<1>(p).name;
}

const StatusCase kStatusCases[] = {
    {"Ok200", 200, std::nullopt},
    {"Created201", 201, std::nullopt},
    {"Moved301", 301, NetErrorKind::Unavailable},
    {"Found302", 302, NetErrorKind::Unavailable},
    {"SeeOther303", 303, NetErrorKind::Unavailable},
    {"Temporary307", 307, NetErrorKind::Unavailable},
    {"Permanent308", 308, NetErrorKind::Unavailable},
    {"Unauthorized401", 401, NetErrorKind::Rejected},
    {"PaymentRequired402", 402, NetErrorKind::Unavailable},
    {"Forbidden403", 403, NetErrorKind::Rejected},
    {"NotFound404", 404, NetErrorKind::Unavailable},
    {"Conflict409", 409, NetErrorKind::Unavailable},
    {"ServerError500", 500, NetErrorKind::Unavailable},
    {"Unavailable503", 503, NetErrorKind::Unavailable},
};

// Every reply carries the call's good body and a Location to another path of the
// mock that would also answer well: a followed redirect, or a status taken from
// the body, shows up as a success or as a second request. Outside 2xx the body comes
// late, so a client that reads it before deciding is caught by the clock.
TEST_P(NetStatusTest, ClassifiesWithoutFollowingOrReadingTheBody) {
  const auto& [call, c] = GetParam();
  const bool success = c.status >= 200 && c.status <= 299;
  const std::string elsewhere = base() + "/api/sso/session";
  mock().script({.path = call.path,
                 .status = c.status,
                 .body = call.good_body,
                 .headers = {{"Location", elsewhere}},
                 .body_delay = success ? 0.0 : 3.0});
  mock().script({.path = "/api/sso/session", .body = call.good_body});

  const auto started = Clock::now();
  const Outcome outcome = call.run(signin_http_client(base()));
  const auto elapsed = Clock::now() - started;

  EXPECT_EQ(outcome.error, c.expected);
  if (!c.expected) {
    EXPECT_TRUE(outcome.values == call.good_values) << "the values differ";
  }
  EXPECT_LT(elapsed, milliseconds(1500));
  const MockLog log = mock().log();
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(log.requests[0].path, call.path);
}

INSTANTIATE_TEST_SUITE_P(NetStatus, NetStatusTest,
                         ::testing::Combine(::testing::ValuesIn(kCalls),
                                            ::testing::ValuesIn(kStatusCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------------
// Reply bodies of a 2xx

struct ReplyCase {
  const char* name;
  const Call* call;
  std::string body;
  std::optional<std::vector<std::string>> values;  // none: BadReply
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class NetReplyTest : public NetTest, public ::testing::WithParamInterface<ReplyCase> {};

std::vector<ReplyCase> reply_cases() {
  const std::string big_padding(1 << 20, 'x');
  return {
      {"Refresh_Ok", &kRefresh, R"({"token":"a","refreshToken":"r"})",
       std::vector<std::string>{"a", "r"}},
      {"Refresh_EmptyTokenAccepted", &kRefresh, R"({"token":"","refreshToken":"r"})",
       std::vector<std::string>{"", "r"}},
      {"Refresh_ExtraMembersIgnored", &kRefresh, R"({"x":[1],"refreshToken":"r","token":"a"})",
       std::vector<std::string>{"a", "r"}},
      {"Refresh_NoRefreshToken", &kRefresh, R"({"token":"a"})", std::nullopt},
      {"Refresh_NoToken", &kRefresh, R"({"refreshToken":"r"})", std::nullopt},
      {"Refresh_TokenNumber", &kRefresh, R"({"token":1,"refreshToken":"r"})", std::nullopt},
      {"Refresh_RefreshTokenNull", &kRefresh, R"({"token":"a","refreshToken":null})", std::nullopt},
      {"Refresh_EmptyBody", &kRefresh, "", std::nullopt},
      {"Refresh_NotJson", &kRefresh, "<html>signed in</html>", std::nullopt},
      {"Refresh_Truncated", &kRefresh, R"({"token":"a","refreshToken":"r")", std::nullopt},
      {"Refresh_TrailingText", &kRefresh, R"({"token":"a","refreshToken":"r"} x)", std::nullopt},
      {"Refresh_NotUtf8", &kRefresh, "{\"token\":\"\xFF\",\"refreshToken\":\"r\"}", std::nullopt},
      {"Refresh_Array", &kRefresh, "[]", std::nullopt},
      {"Refresh_ArrayOfGoodObject", &kRefresh, R"([{"token":"a","refreshToken":"r"}])",
       std::nullopt},
      {"Refresh_Null", &kRefresh, "null", std::nullopt},
      {"Refresh_OverOneMebibyte", &kRefresh,
       R"({"token":"a","refreshToken":"r","pad":")" + big_padding + "\"}", std::nullopt},
      {"Mint_16Bytes", &kMint, R"({"ticket":"0123456789abcdef"})",
       std::vector<std::string>{"0123456789abcdef"}},
      {"Mint_15Bytes", &kMint, R"({"ticket":"0123456789abcde"})", std::nullopt},
      // Eight characters of two bytes each: the length is counted in bytes.
      {"Mint_16BytesOf8Characters", &kMint, R"({"ticket":"éééééééé"})",
       std::vector<std::string>{"éééééééé"}},
      {"Mint_Empty", &kMint, R"({"ticket":""})", std::nullopt},
      {"Mint_TicketNumber", &kMint, R"({"ticket":12345678901234567890})", std::nullopt},
      {"Mint_NoTicket", &kMint, R"({"token":"0123456789abcdef"})", std::nullopt},
      {"Mint_BareString", &kMint, R"("0123456789abcdef")", std::nullopt},
      {"Session_Ok", &kClientSession, R"({"user":{"id":"u"},"token":"a","refreshToken":"r"})",
       std::vector<std::string>{"u", "a", "r"}},
      {"Session_EmptyTokensAccepted", &kClientSession,
       R"({"user":{"id":"u","name":"n"},"token":"","refreshToken":""})",
       std::vector<std::string>{"u", "", ""}},
      {"Session_IdEmpty", &kClientSession, R"({"user":{"id":""},"token":"a","refreshToken":"r"})",
       std::nullopt},
      {"Session_IdNumber", &kClientSession, R"({"user":{"id":7},"token":"a","refreshToken":"r"})",
       std::nullopt},
      {"Session_IdMissing", &kClientSession, R"({"user":{},"token":"a","refreshToken":"r"})",
       std::nullopt},
      {"Session_UserString", &kClientSession, R"({"user":"u","token":"a","refreshToken":"r"})",
       std::nullopt},
      {"Session_UserArray", &kClientSession,
       R"({"user":[{"id":"u"}],"token":"a","refreshToken":"r"})", std::nullopt},
      {"Session_IdAtTopLevel", &kClientSession, R"({"id":"u","token":"a","refreshToken":"r"})",
       std::nullopt},
      {"Session_NoToken", &kClientSession, R"({"user":{"id":"u"},"refreshToken":"r"})",
       std::nullopt},
      {"Session_RefreshTokenNumber", &kClientSession,
       R"({"user":{"id":"u"},"token":"a","refreshToken":0})", std::nullopt},
  };
}

TEST_P(NetReplyTest, ChecksTheMembers) {
  const ReplyCase& c = GetParam();
  mock().script({.path = c.call->path, .body = c.body});
  const Outcome outcome = c.call->run(signin_http_client(base()));
  if (c.values) {
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_TRUE(outcome.values == *c.values) << "the values differ";
  } else {
    EXPECT_EQ(outcome.error, NetErrorKind::BadReply);
  }
}

INSTANTIATE_TEST_SUITE_P(NetReply, NetReplyTest, ::testing::ValuesIn(reply_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// A 2xx body is exactly one JSON value, with nothing but JSON white space around it

struct BodyCase {
  const char* name;
  std::string body;
  std::optional<nlohmann::json> value;  // none: BadReply
};
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

class NetJsonBodyTest : public NetTest, public ::testing::WithParamInterface<BodyCase> {};

using namespace std::string_literals;

const BodyCase kBodyCases[] = {
    {"SurroundingJsonWhiteSpace", " \t\r\n{\"a\":1} \n\t\r", nlohmann::json{{"a", 1}}},
    {"BareArray", "[1,2]", nlohmann::json::array({1, 2})},
    {"BareString", "\"s\"", nlohmann::json("s")},
    // A mark inside a string is just a character.
    {"ByteOrderMarkInsideString", "{\"a\":\"\xEF\xBB\xBF\"}",
     nlohmann::json{{"a", "\xEF\xBB\xBF"}}},
    {"ByteOrderMarkFirst", "\xEF\xBB\xBF{\"a\":1}", std::nullopt},
    {"ByteOrderMarkAfterBlank", " \xEF\xBB\xBF{\"a\":1}", std::nullopt},
    {"NulThenGarbage", "{\"a\":1}\0garbage"s, std::nullopt},
    {"NulAlone", "{\"a\":1}\0"s, std::nullopt},
    {"NulBeforeValue", "\0{\"a\":1}"s, std::nullopt},
    {"NulInsideString", "{\"a\":\"x\0y\"}"s, std::nullopt},
    {"TwoObjects", "{\"a\":1}{\"b\":2}", std::nullopt},
    {"TwoNumbers", "1 2", std::nullopt},
    {"FormFeedAfter", "{\"a\":1}\f", std::nullopt},
    {"Empty", "", std::nullopt},
    {"BlanksOnly", " \t\r\n ", std::nullopt},
};

TEST_P(NetJsonBodyTest, ReadsExactlyOneValue) {
  const BodyCase& c = GetParam();
  mock().script({.path = "/api/echo", .body = c.body});
  const auto client = signin_http_client(base());
  auto response = client.post_json("/api/echo", nlohmann::json::object());
  ASSERT_TRUE(response.has_value());
  const auto value = read_json_reply(std::move(*response));
  if (c.value) {
    ASSERT_TRUE(value.has_value()) << "a well-formed body was refused";
    EXPECT_EQ(*value, *c.value);
  } else {
    ASSERT_FALSE(value.has_value()) << "accepted as " << value->dump();
    EXPECT_EQ(value.error(), NetErrorKind::BadReply);
  }
}

INSTANTIATE_TEST_SUITE_P(NetJsonBody, NetJsonBodyTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Time

// Short limits stand in for the program's 4 s and 8 s; the rule is the same.
constexpr NetTimeouts kShort{milliseconds(1000), milliseconds(1000)};

class NetTimeoutTest : public NetTest {};

TEST_F(NetTimeoutTest, ProgramAndDefaultClientLimits) {
  const auto client = signin_http_client(base());
  EXPECT_FALSE(client.is_default_client());
  EXPECT_EQ(client.timeouts().connect, milliseconds(4000));
  EXPECT_EQ(client.timeouts().total, milliseconds(8000));
  const auto fallback = signin_default_http_client(base());
  EXPECT_TRUE(fallback.is_default_client());
  EXPECT_EQ(fallback.timeouts().connect, milliseconds(0));
  EXPECT_EQ(fallback.timeouts().total, milliseconds(30000));
}

// A loopback listener whose accept queue is full. The kernel then drops every further
// SYN, so a connection to it never completes: only a connect time-out (or the total
// one, much later) ends the wait. A silent TLS server would not do: the handshake
// counts toward the total time-out too.
class FullBacklogListener {
 public:
  FullBacklogListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    address_ = address;
    // With a backlog of 0 the queue holds one connection: this one fills it.
    filler_ = start_connect();
    if (!connected_within(filler_, 2000)) return;
    // Proof that it is full: a further connection does not complete.
    const int probe = start_connect();
    full_ = probe >= 0 && !connected_within(probe, 500);
    if (probe >= 0) close(probe);
  }
  ~FullBacklogListener() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
  }
  bool full() const { return full_; }
  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(ntohs(address_.sin_port));
  }

 private:
  int start_connect() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      (void)connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    }
    return fd;
  }
  static bool connected_within(int fd, int timeout_ms) {
    if (fd < 0) return false;
    pollfd entry{fd, POLLOUT, 0};
    if (poll(&entry, 1, timeout_ms) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }

  int listener_ = -1;
  int filler_ = -1;
  sockaddr_in address_{};
  bool full_ = false;
};

// The program's client gives up on a connection that never completes after its 4 s
// connect time-out, well before its 8 s total one. A limit ten times longer would end
// at the total time-out instead, and one ten times shorter before the lower bound.
TEST_F(NetTimeoutTest, ConnectPhaseIsBoundedByTheConnectTimeout) {
  const FullBacklogListener listener;
  ASSERT_TRUE(listener.full()) << "the listener's accept queue did not fill";
  const auto client = signin_http_client(listener.url());
  ASSERT_EQ(client.timeouts().connect, milliseconds(4000));
  const auto started = Clock::now();
  EXPECT_EQ(do_mint(client).error, NetErrorKind::Unavailable);
  const auto elapsed = Clock::now() - started;
  EXPECT_GT(elapsed, milliseconds(2000));
  EXPECT_LT(elapsed, milliseconds(6500));
}

TEST_F(NetTimeoutTest, LateHeadIsUnavailable) {
  mock().script({.path = kMint.path, .body = kMint.good_body, .head_delay = 1.8});
  const auto started = Clock::now();
  EXPECT_EQ(do_mint(signin_http_client(base(), kShort)).error, NetErrorKind::Unavailable);
  EXPECT_LT(Clock::now() - started, milliseconds(1700));
}

TEST_F(NetTimeoutTest, LateBodyIsBadReply) {
  mock().script({.path = kMint.path, .body = kMint.good_body, .body_delay = 1.8});
  const auto started = Clock::now();
  EXPECT_EQ(do_mint(signin_http_client(base(), kShort)).error, NetErrorKind::BadReply);
  EXPECT_LT(Clock::now() - started, milliseconds(1700));
}

// Head and body each inside the limit, together beyond it: the body has a period of
// its own.
TEST_F(NetTimeoutTest, BodyGetsAFreshPeriod) {
  mock().script(
      {.path = kMint.path, .body = kMint.good_body, .head_delay = 0.6, .body_delay = 0.6});
  const Outcome outcome = do_mint(signin_http_client(base(), kShort));
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_TRUE(outcome.values == kMint.good_values);
}

TEST_F(NetTimeoutTest, LogoutWaitsForTheHeadOnlyAndIgnoresTheOutcome) {
  mock().script({.path = "/api/auth/logout", .body = "{}", .body_delay = 3.0});
  const auto started = Clock::now();
  logout_everywhere(signin_http_client(base()), "ref-1");
  EXPECT_LT(Clock::now() - started, milliseconds(1500));
  EXPECT_EQ(mock().log().requests.size(), 1u);

  // A head later than the limit ends the call at the limit, with nothing to report.
  mock().script({.path = "/api/auth/logout", .status = 500, .head_delay = 1.8});
  const auto again = Clock::now();
  logout_everywhere(signin_http_client(base(), kShort), "ref-1");
  EXPECT_LT(Clock::now() - again, milliseconds(1700));
}

// ---------------------------------------------------------------------------------
// Where requests may go

class NetAddressTest : public NetTest {};

TEST_F(NetAddressTest, ConnectionRefusedIsUnavailable) {
  // A bound socket that does not listen refuses connections on its port.
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto client =
      signin_http_client("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

  for (const Call& call : kCalls) {
    EXPECT_EQ(call.run(client).error, NetErrorKind::Unavailable) << call.name;
  }
  logout_everywhere(client, "ref-1");
  close(socket_fd);
}

// A base that is not a bare https origin would send the tokens in clear text, to
// a stranger named in user info, or under a path of someone else's choosing.
TEST_F(NetAddressTest, RefusedBaseSendsNothing) {
  const std::string port = std::to_string(mock().port());
  const std::string bases[] = {
      "http://127.0.0.1:" + port,
      "https://user@127.0.0.1:" + port,
      "https://127.0.0.1:" + port + "/prefix",
      "https://127.0.0.1:" + port + "?q",
      "https://127.0.0.1:" + port + "#f",
      "",
      "127.0.0.1:" + port,
  };
  mock().script({.path = kMint.path, .body = kMint.good_body});
  for (std::size_t i = 0; i < std::size(bases); ++i) {
    const auto client = signin_http_client(bases[i]);
    EXPECT_TRUE(client.base_url().empty()) << "base #" << i;
    EXPECT_EQ(do_mint(client).error, NetErrorKind::Unavailable) << "base #" << i;
    logout_everywhere(client, "ref-1");
  }
  EXPECT_EQ(mock().log().connections, 0);
}

// A context's client goes to the base it was made with, and nowhere without one.
TEST_F(NetAddressTest, ContextClientGoesToTheGivenBase) {
  mock().script({.path = kMint.path, .body = kMint.good_body});
  EXPECT_EQ(do_mint(SigninContext::make("/unused", "").http).error, NetErrorKind::Unavailable);
  EXPECT_EQ(mock().log().connections, 0);

  const auto ctx = SigninContext::make("/unused", base());
  EXPECT_FALSE(ctx.http.is_default_client());
  const Outcome outcome = do_mint(ctx.http);
  EXPECT_EQ(outcome.error, std::nullopt);
  const MockLog log = mock().log();
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(log.requests[0].path, kMint.path);
}

// ---------------------------------------------------------------------------------
// Trust

class NetTlsTest : public NetTest {};

TEST_F(NetTlsTest, UntrustedCertificateIsRefusedBeforeAnyRequest) {
  mock().script({.path = kMint.path, .body = kMint.good_body});
  trust_system_store_only();
  EXPECT_EQ(do_mint(signin_http_client(base())).error, NetErrorKind::Unavailable);
  // The client that could not be built falls back, but never to a trusting one.
  EXPECT_EQ(do_mint(signin_default_http_client(base())).error, NetErrorKind::Unavailable);
  const MockLog log = mock().wait_for([](const MockLog& l) { return l.tls_failures >= 2; });
  EXPECT_EQ(log.connections, 2);
  EXPECT_EQ(log.tls_failures, 2);
  EXPECT_TRUE(log.requests.empty());
}

TEST_F(NetTlsTest, CertificateDirectoryFromEnvironment) {
  FILE* pipe = popen("openssl x509 -hash -noout -in '" VELTO_TEST_CERT "' 2>/dev/null", "r");
  ASSERT_NE(pipe, nullptr);
  char hash[64] = {};
  const bool read = fgets(hash, sizeof hash, pipe) != nullptr;
  pclose(pipe);
  if (!read) GTEST_SKIP() << "no openssl program to name the certificate";
  std::string name(hash);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();

  namespace fs = std::filesystem;
  std::string dir_template = (fs::temp_directory_path() / "net-certs-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  const fs::path dir(dir_template);
  fs::copy_file(VELTO_TEST_CERT, dir / (name + ".0"));

  mock().script({.path = kMint.path, .body = kMint.good_body});
  unsetenv("SSL_CERT_FILE");
  setenv("SSL_CERT_DIR", dir.c_str(), 1);
  // Without SSL_CERT_FILE the system's whole bundle is read too, which takes a sanitized
  // build longer than the program's 4 s to connect; this case is about trust, not time.
  constexpr NetTimeouts kPatient{milliseconds(60000), milliseconds(60000)};
  const Outcome outcome = do_mint(signin_http_client(base(), kPatient));
  fs::remove_all(dir);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(mock().log().requests.size(), 1u);
}

TEST_F(NetTlsTest, HostOutsideTheCertificateIsRefused) {
  // 127.0.0.2 is loopback too, but the certificate names only localhost and 127.0.0.1.
  auto other = MockSigninApi::start("127.0.0.2");
  if (!other) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  other->script({.path = kMint.path, .body = kMint.good_body});
  const auto client = signin_http_client("https://127.0.0.2:" + std::to_string(other->port()));
  EXPECT_EQ(do_mint(client).error, NetErrorKind::Unavailable);
  // libcurl checks the name once the handshake is over, so the server may see a
  // finished handshake; what matters is that no request follows it.
  const MockLog log = other->wait_for([](const MockLog& l) { return l.connections >= 1; });
  EXPECT_EQ(log.connections, 1);
  EXPECT_TRUE(log.requests.empty());
}

TEST_F(NetTlsTest, LocalhostByNameIsTrusted) {
  mock().script({.path = kMint.path, .body = kMint.good_body});
  const auto client = signin_http_client("https://localhost:" + std::to_string(mock().port()));
  EXPECT_EQ(do_mint(client).error, std::nullopt);
}

TEST_F(NetTlsTest, DefaultClientSendsNoUserAgent) {
  mock().script({.path = kMint.path, .body = kMint.good_body});
  const Outcome outcome = do_mint(signin_default_http_client(base()));
  EXPECT_EQ(outcome.error, std::nullopt);
  const MockLog log = mock().log();
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_TRUE(log.requests[0].header("User-Agent").empty());
  EXPECT_EQ(log.requests[0].header("Authorization").size(), 1u);
}

}  // namespace
}  // namespace velto::signin
