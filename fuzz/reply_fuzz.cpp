// The sign-in client's reply reading on any status and body: no crash; 401 and 403 are
// refusals, other statuses outside 2xx unavailable; a 2xx body is accepted exactly when
// it is one JSON text, and an accepted value comes back equal through its own writing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shared_signin/net.hpp"

namespace {

using nlohmann::json;
using velto::signin::NetErrorKind;

[[noreturn]] void fail(const char* what, long status, std::string_view body) {
  std::fprintf(stderr, "%s\n  status: %ld\n  body: %.*s\n", what, status,
               static_cast<int>(body.size()), body.data());
  std::abort();
}

constexpr long kStatuses[] = {200, 201, 204, 299, 401, 403, 404, 500, 199, 300, 302, 100};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the status; the rest is the body.
  const long status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto reply = velto::signin::read_json_reply(velto::signin::NetResponse::received(status, body));

  if (status == 401 || status == 403) {
    if (reply || reply.error() != NetErrorKind::Rejected) fail("not a refusal", status, body);
    return 0;
  }
  if (status < 200 || status > 299) {
    if (reply || reply.error() != NetErrorKind::Unavailable) fail("not unavailable", status, body);
    return 0;
  }
  const bool one_json_text = !body.starts_with("\xEF\xBB\xBF") &&
                             body.find('\0') == std::string::npos && json::accept(body);
  if (reply.has_value() != one_json_text) fail("accepts what is not one JSON text", status, body);
  if (!reply) {
    if (reply.error() != NetErrorKind::BadReply) fail("a bad body is not BadReply", status, body);
    return 0;
  }
  const std::string written = reply->dump();
  const json again = json::parse(written, nullptr, false);
  if (again.is_discarded() || again != *reply) fail("changes through its writing", status, body);
  return 0;
}
