// The sign-in log: diagnostic lines on standard error, "[velto-signin] " and a text.
// Callers never pass a token, a ticket, a user id or an address.
#pragma once

#include <string_view>

namespace velto::signin {

/// Writes "[velto-signin] ", `text` and "\n" as one write under the standard-error lock,
/// so lines from different threads never mix.
void signin_log(std::string_view text);

}  // namespace velto::signin
