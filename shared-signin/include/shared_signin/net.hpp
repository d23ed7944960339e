// The sign-in API client: four blocking POST calls over HTTPS (libcurl).
//
// The base address of the API is a setting of the program, which this component
// cannot see: whoever builds a client names it (`SigninContext::make` passes it on), so
// no entry path can forget to set it.
//
// Safety rules every request keeps, whatever the caller passes: https only, peer and
// host verification always on (trust from the system store, or from SSL_CERT_FILE /
// SSL_CERT_DIR when set), no redirect ever followed (a 3xx is just a status outside
// 2xx), no header value with a control byte, and no header or body in any output.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velto::signin {

/// Why a sign-in call failed.
enum class NetErrorKind {
  Rejected,     // the server answered 401 or 403
  Unavailable,  // not sent, no response head in time, or any other status outside 2xx
  BadReply,     // a 2xx whose body is late, unreadable, not JSON or lacks what the call needs
};

/// What `client_session` gives.
struct ClientSession {
  std::string user_id;  // never empty
  std::string access_token;
  std::string refresh_token;
};

/// The time limits of a client. `total` bounds the wait for the response head, and a
/// fresh period of `total` bounds the reading of a reply body. A zero `connect`
/// leaves the connect phase bounded by `total` alone.
struct NetTimeouts {
  std::chrono::milliseconds connect{4000};
  std::chrono::milliseconds total{8000};
};

/// What `refresh_session` gives.
struct RefreshedSession {
  std::string access_token;
  std::string refresh_token;  // replaces the one that was traded
};

class NetResponse;

/// An HTTP client for the sign-in API. Move-only; one per sign-in context. Each
/// request uses its own connection, so a client may be used from several threads.
class SigninHttpClient {
 public:
  SigninHttpClient(SigninHttpClient&&) noexcept;
  SigninHttpClient& operator=(SigninHttpClient&&) noexcept;
  ~SigninHttpClient();

  /// The base address the calls go to, in its parsed form; empty when the client was
  /// made with an address it refuses (not https, a path, a query, user info...),
  /// and then every call fails with `Unavailable` before anything is sent.
  const std::string& base_url() const;
  /// True when this is the client of last resort (see `signin_default_http_client`).
  bool is_default_client() const;
  NetTimeouts timeouts() const;

  /// Starts a POST of `body` (written compactly, members sorted) to base + `path`
  /// and waits for the response head. `bearer` adds "Authorization: Bearer ...".
  /// A header value with a control byte, or a body text that is not UTF-8, fails with
  /// `Unavailable` before any connection is made.
  std::expected<NetResponse, NetErrorKind> post_json(
      std::string_view path, const nlohmann::json& body,
      std::optional<std::string_view> bearer = std::nullopt) const;

  struct Impl;
  explicit SigninHttpClient(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

/// A response whose head has arrived; its body is still on the wire. Dropping it
/// without reading closes the connection.
class NetResponse {
 public:
  NetResponse(NetResponse&&) noexcept;
  NetResponse& operator=(NetResponse&&) noexcept;
  ~NetResponse();

  /// A response read in full, with no connection behind it: `status` and `body` as a
  /// server sent them. Lets tests and fuzz targets drive `read_json_reply` offline.
  static NetResponse received(long status, std::string body);

  struct Exchange;

 private:
  friend class SigninHttpClient;
  friend std::expected<nlohmann::json, NetErrorKind> read_json_reply(NetResponse&& response);
  explicit NetResponse(std::unique_ptr<Exchange> exchange);
  std::unique_ptr<Exchange> exchange_;
};

/// The sign-in client for `base_url` (scheme and host, optional port, no trailing "/",
/// e.g. "https://app.velto.example"): connect time-out 4 s, total time-out 8 s,
/// User-Agent "VeltoDesktop-Signin/0.1.0". If it cannot be built, the default client
/// instead. `timeouts` exists for tests.
SigninHttpClient signin_http_client(std::string base_url, NetTimeouts timeouts = {});
/// The client of last resort: no connect time-out, no User-Agent, total time-out 30 s,
/// with the same safety rules.
SigninHttpClient signin_default_http_client(std::string base_url);

/// 401/403: `Rejected`, body unread. 2xx: the whole body, read within the client's
/// total time-out, parsed as JSON of any type, else `BadReply`. Other: `Unavailable`.
std::expected<nlohmann::json, NetErrorKind> read_json_reply(NetResponse&& response);

/// POST "/api/auth/refresh": trades a refresh token for an access token and a new
/// refresh token.
std::expected<RefreshedSession, NetErrorKind> refresh_session(const SigninHttpClient& client,
                                                              std::string_view refresh_token);

/// POST "/api/sso/ticket" with the access token as bearer: a one-time ticket of at
/// least 16 bytes.
std::expected<std::string, NetErrorKind> mint_ticket(const SigninHttpClient& client,
                                                     std::string_view access_token);

/// POST "/api/sso/client-session": trades a ticket for a session of this client.
std::expected<ClientSession, NetErrorKind> client_session(const SigninHttpClient& client,
                                                          std::string_view ticket);

/// POST "/api/auth/logout" for every device; the outcome is ignored and the reply
/// dropped unread.
void logout_everywhere(const SigninHttpClient& client, std::string_view refresh_token);

}  // namespace velto::signin
