#include "shared_signin/net.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/env.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace velto::signin {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUserAgent = "VeltoDesktop-Signin/0.1.0";
constexpr NetTimeouts kDefaultClientTimeouts{std::chrono::milliseconds(0),
                                             std::chrono::milliseconds(30000)};
// The API's replies are a few hundred bytes; a larger body is not one of them, and
// the cap keeps a hostile server from filling memory.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

bool curl_ready() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

// Only an https origin is accepted, so a token can never go out in clear text or to
// an address with user info, a path prefix or a query of someone else's choosing.
std::string checked_base_url(std::string_view base_url) {
  auto url = platform::url_parse(base_url);
  if (!url || url->scheme != "https" || !url->host || url->host->empty() ||
      !url->username.empty() || !url->password.empty() || url->path != "/" || url->query ||
      url->fragment) {
    return {};
  }
  std::string href = url->href();
  href.pop_back();  // the "/" of the empty path
  return href;
}

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

// nlohmann refuses (by throwing) to write a string that is not UTF-8.
bool texts_are_utf8(const json& value) {
  if (value.is_string()) return platform::is_utf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (!platform::is_utf8(key) || !texts_are_utf8(member)) return false;
    }
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (!texts_are_utf8(element)) return false;
    }
  }
  return true;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// nlohmann's reader skips a leading byte-order mark and takes a NUL for the end of its
// input, so "<BOM>{}" and "{}<NUL>anything" would pass; neither is a JSON text. A NUL
// can stand nowhere in a JSON text, not even inside a string.
std::optional<json> parse_one_json_value(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Options shared by every request of a client. Any option that cannot be set fails
// the build: a client without its safety rules must not exist.
CURL* build_template(NetTimeouts timeouts, bool with_user_agent) {
  if (!curl_ready()) return nullptr;
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return nullptr;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // A proxy's CONNECT reply must not pass for the API's response head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty variable counts as unset, so it cannot silently disable all trust.
  if (auto file = platform::env_var_os("SSL_CERT_FILE"); file && !file->empty()) {
    set(CURLOPT_CAINFO, file->c_str());
  }
  if (auto dir = platform::env_var_os("SSL_CERT_DIR"); dir && !dir->empty()) {
    set(CURLOPT_CAPATH, dir->c_str());
  }
  if (timeouts.connect.count() > 0) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  }
  if (with_user_agent) set(CURLOPT_USERAGENT, kUserAgent);
  if (!ok) {
    curl_easy_cleanup(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Client

struct SigninHttpClient::Impl {
  std::string base_url;  // checked; empty when refused
  NetTimeouts timeouts;
  bool is_default_client = false;
  std::mutex template_mutex;         // curl_easy_duphandle reads the template
  CURL* request_template = nullptr;  // owned; null when no client could be built

  ~Impl() {
    if (request_template != nullptr) curl_easy_cleanup(request_template);
  }
};

SigninHttpClient::SigninHttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SigninHttpClient::SigninHttpClient(SigninHttpClient&&) noexcept = default;
SigninHttpClient& SigninHttpClient::operator=(SigninHttpClient&&) noexcept = default;
SigninHttpClient::~SigninHttpClient() = default;

const std::string& SigninHttpClient::base_url() const {
  static const std::string none;
  return impl_ ? impl_->base_url : none;
}

bool SigninHttpClient::is_default_client() const { return impl_ && impl_->is_default_client; }

NetTimeouts SigninHttpClient::timeouts() const { return impl_ ? impl_->timeouts : NetTimeouts{}; }

namespace {

std::unique_ptr<SigninHttpClient::Impl> make_impl(std::string_view base_url, NetTimeouts timeouts,
                                                  bool default_client) {
  auto impl = std::make_unique<SigninHttpClient::Impl>();
  impl->base_url = checked_base_url(base_url);
  impl->timeouts = timeouts;
  impl->is_default_client = default_client;
  impl->request_template = build_template(timeouts, !default_client);
  return impl;
}

}  // namespace

SigninHttpClient signin_default_http_client(std::string base_url) {
  return SigninHttpClient(make_impl(base_url, kDefaultClientTimeouts, true));
}

SigninHttpClient signin_http_client(std::string base_url, NetTimeouts timeouts) {
  auto impl = make_impl(base_url, timeouts, false);
  if (impl->request_template == nullptr) impl = make_impl(base_url, kDefaultClientTimeouts, true);
  return SigninHttpClient(std::move(impl));
}

// ---------------------------------------------------------------------------------
// One exchange: a request and its response, on its own handles.

struct NetResponse::Exchange {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool attached = false;
  curl_slist* headers = nullptr;
  std::chrono::milliseconds total{};

  long status = 0;
  bool head_done = false;
  std::string body;
  bool body_too_large = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Exchange() {
    if (attached) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

namespace {

using Exchange = NetResponse::Exchange;

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (exchange.head_done) return length;  // trailers
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200"; a new status line starts a new head.
    exchange.status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      long status = 0;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return length;
        status = status * 10 + (line[i] - '0');
      }
      exchange.status = status;
    }
  } else if ((line == "\r\n" || line == "\n") && exchange.status >= 200) {
    exchange.head_done = true;
    // The body of a reply outside 2xx is never read: stop the transfer here.
    if (!is_success(exchange.status)) return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (exchange.body.size() + length > kMaxReplyBytes) {
    exchange.body_too_large = true;
    return 0;
  }
  exchange.body.append(data, length);
  return length;
}

// Runs the transfer until `reached` holds, the transfer ends or the deadline passes;
// true when `reached` holds.
template <typename Reached>
bool drive(Exchange& exchange, Clock::time_point deadline, Reached reached) {
  while (true) {
    int running = 0;
    if (curl_multi_perform(exchange.multi, &running) != CURLM_OK) return reached();
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(exchange.multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        exchange.done = true;
        exchange.result = message->data.result;
      }
    }
    if (reached()) return true;
    if (exchange.done) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 250));
    if (curl_multi_poll(exchange.multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      return reached();
    }
  }
}

}  // namespace

NetResponse::NetResponse(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
NetResponse::NetResponse(NetResponse&&) noexcept = default;
NetResponse& NetResponse::operator=(NetResponse&&) noexcept = default;
NetResponse::~NetResponse() = default;

NetResponse NetResponse::received(long status, std::string body) {
  auto exchange = std::make_unique<Exchange>();
  exchange->status = status;
  exchange->head_done = true;
  exchange->done = true;
  // The same cap as a body read from the wire.
  exchange->body_too_large = body.size() > kMaxReplyBytes;
  if (!exchange->body_too_large) exchange->body = std::move(body);
  return NetResponse(std::move(exchange));
}

std::expected<NetResponse, NetErrorKind> SigninHttpClient::post_json(
    std::string_view path, const json& body, std::optional<std::string_view> bearer) const {
  const auto unavailable = std::unexpected(NetErrorKind::Unavailable);
  if (!impl_ || impl_->request_template == nullptr || impl_->base_url.empty()) {
    return unavailable;
  }
  // libcurl would send a CR or LF as it stands and so let a value add headers of its
  // own; a NUL would cut the value short.
  std::string authorization;
  if (bearer) {
    std::string value = "Bearer ";
    value += *bearer;
    if (!is_header_value(value)) return unavailable;
    authorization = "Authorization: " + value;
  }
  if (!texts_are_utf8(body)) return unavailable;
  // Members come out sorted by name: nlohmann keeps objects in a std::map.
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);

  auto exchange = std::make_unique<Exchange>();
  exchange->total = impl_->timeouts.total;
  {
    std::lock_guard lock(impl_->template_mutex);
    exchange->easy = curl_easy_duphandle(impl_->request_template);
  }
  exchange->multi = curl_multi_init();
  if (exchange->easy == nullptr || exchange->multi == nullptr) return unavailable;

  for (const char* line : {"Content-Type: application/json", "Expect:"}) {
    curl_slist* next = curl_slist_append(exchange->headers, line);
    if (next == nullptr) return unavailable;
    exchange->headers = next;
  }
  if (bearer) {
    curl_slist* next = curl_slist_append(exchange->headers, authorization.c_str());
    if (next == nullptr) return unavailable;
    exchange->headers = next;
  }

  const std::string address = impl_->base_url + std::string(path);
  CURL* easy = exchange->easy;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, address.c_str());
  set(CURLOPT_HTTPHEADER, exchange->headers);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  set(CURLOPT_COPYPOSTFIELDS, text.c_str());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(exchange.get()));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(exchange.get()));
  if (!ok || curl_multi_add_handle(exchange->multi, easy) != CURLM_OK) return unavailable;
  exchange->attached = true;

  const auto deadline = Clock::now() + impl_->timeouts.total;
  Exchange& running = *exchange;
  if (!drive(running, deadline, [&] { return running.head_done; })) return unavailable;
  return NetResponse(std::move(exchange));
}

std::expected<json, NetErrorKind> read_json_reply(NetResponse&& response) {
  const std::unique_ptr<Exchange> exchange = std::move(response.exchange_);
  if (!exchange) return std::unexpected(NetErrorKind::Unavailable);
  if (exchange->status == 401 || exchange->status == 403) {
    return std::unexpected(NetErrorKind::Rejected);
  }
  if (!is_success(exchange->status)) return std::unexpected(NetErrorKind::Unavailable);

  const auto deadline = Clock::now() + exchange->total;
  Exchange& running = *exchange;
  // A response made from bytes in hand has no transfer to drive.
  const bool finished = running.done || drive(running, deadline, [&] { return running.done; });
  if (!finished || exchange->result != CURLE_OK || exchange->body_too_large) {
    return std::unexpected(NetErrorKind::BadReply);
  }
  auto value = parse_one_json_value(exchange->body);
  if (!value) return std::unexpected(NetErrorKind::BadReply);
  return std::move(*value);
}

// ---------------------------------------------------------------------------------
// The four calls

namespace {

// Nothing when the reply is not an object or lacks the member.
const json* json_get(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& value, const char* name) {
  const json* member = json_get(value, name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::expected<json, NetErrorKind> call(const SigninHttpClient& client, std::string_view path,
                                       const json& body,
                                       std::optional<std::string_view> bearer = std::nullopt) {
  auto response = client.post_json(path, body, bearer);
  if (!response) return std::unexpected(response.error());
  return read_json_reply(std::move(*response));
}

}  // namespace

std::expected<RefreshedSession, NetErrorKind> refresh_session(const SigninHttpClient& client,
                                                              std::string_view refresh_token) {
  json body = json::object();
  body["refreshToken"] = std::string(refresh_token);
  const auto reply = call(client, "/api/auth/refresh", body);
  if (!reply) return std::unexpected(reply.error());
  auto token = text_member(*reply, "token");
  auto new_refresh_token = text_member(*reply, "refreshToken");
  if (!token || !new_refresh_token) return std::unexpected(NetErrorKind::BadReply);
  return RefreshedSession{std::move(*token), std::move(*new_refresh_token)};
}

std::expected<std::string, NetErrorKind> mint_ticket(const SigninHttpClient& client,
                                                     std::string_view access_token) {
  json body = json::object();
  body["panel"] = "tirp-desktop";
  const auto reply = call(client, "/api/sso/ticket", body, access_token);
  if (!reply) return std::unexpected(reply.error());
  auto ticket = text_member(*reply, "ticket");
  if (!ticket || ticket->size() < 16) return std::unexpected(NetErrorKind::BadReply);
  return std::move(*ticket);
}

std::expected<ClientSession, NetErrorKind> client_session(const SigninHttpClient& client,
                                                          std::string_view ticket) {
  json body = json::object();
  body["ticket"] = std::string(ticket);
  const auto reply = call(client, "/api/sso/client-session", body);
  if (!reply) return std::unexpected(reply.error());
  const json* user = json_get(*reply, "user");
  auto user_id = user == nullptr ? std::nullopt : text_member(*user, "id");
  auto token = text_member(*reply, "token");
  auto refresh_token = text_member(*reply, "refreshToken");
  if (!user_id || user_id->empty() || !token || !refresh_token) {
    return std::unexpected(NetErrorKind::BadReply);
  }
  return ClientSession{std::move(*user_id), std::move(*token), std::move(*refresh_token)};
}

void logout_everywhere(const SigninHttpClient& client, std::string_view refresh_token) {
  json body = json::object();
  body["everywhere"] = true;
  body["refreshToken"] = std::string(refresh_token);
  // Waiting for the head is all: the response is dropped unread, whatever it is.
  (void)client.post_json("/api/auth/logout", body);
}

}  // namespace velto::signin
