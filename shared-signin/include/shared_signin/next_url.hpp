// The session address that turns a one-time ticket into a web session, and the two
// text functions it is built from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::signin {

/// Every byte outside A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hexadecimal).
std::string percent_encode_component(std::string_view text);

/// Any text turned into a path on the application host itself: the scheme and host
/// are dropped, the query and fragment kept; the result begins with exactly one "/".
std::string sanitize_next(std::string_view text);

class SigninHttpClient;

/// The client's base + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded
/// next path; none when the client refused its base address (it has none to give).
std::optional<std::string> session_url(const SigninHttpClient& client, std::string_view ticket,
                                       std::string_view next_path);

}  // namespace velto::signin
