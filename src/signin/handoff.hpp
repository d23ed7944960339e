// The start-up hand-off: a shared sign-in of another desktop application of the user
// becomes this window's web session, through a one-time ticket.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signin/operations.hpp"

namespace velto::signin {

/// The newest signed-out marker this process has already answered; 0 at start. Every
/// write is a whole exchange; the sign-out check is the one reader.
std::atomic<std::int64_t>& last_signed_out_at();

enum class HandoffFailure { NoRecord, Refused, Offline, Busy, NoVault };

/// The reason its log line carries: "no-record", "refused", "offline", "busy", "no-vault".
std::string_view handoff_failure_text(HandoffFailure failure);

/// Takes the lock, refreshes the shared record's session, stores the rotated record and
/// mints a ticket; gives the session address that leads to `start_address`'s path, or
/// none. Writes exactly one log line and never fails. `base_url` exists for tests.
std::optional<std::string> start_handoff(std::string_view start_address,
                                         const std::string& base_url = program_signin_base());

}  // namespace velto::signin
