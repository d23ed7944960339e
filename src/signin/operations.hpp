// The operations that change the shared sign-in for the page or the command line. Each
// builds its own context, holds the device lock across its store and network work, and
// keeps nothing afterwards.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "context/settings.hpp"
#include "shared_signin/signin_context.hpp"
#include "signin/failure.hpp"

namespace velto::signin {

/// A job's answer for its page command: a boolean, or a failure's text.
using JobResult = std::expected<bool, std::string>;

/// The base address every sign-in context of the program is made with.
inline std::string program_signin_base() { return std::string(settings::signin_base_url); }

/// Turns the page's access token into a shared record: ticket, client session, store.
/// True on success. `base_url` exists for tests.
JobResult signin_mint_job(const std::filesystem::path& dir, const std::string& access,
                          const std::string& base_url = program_signin_base());

/// Trades the page's one-time ticket for a client session and stores its record.
JobResult signin_adopt_job(const std::filesystem::path& dir, const std::string& ticket,
                           const std::string& base_url = program_signin_base());

/// Signs out everywhere; whether a record existed.
JobResult signin_forget_job(const std::filesystem::path& dir,
                            const std::string& base_url = program_signin_base());

/// Logout request (when a record exists), removal of the entry, raised marker, all
/// under the device lock. Whether a record was loaded; fails only with Busy or NoVault.
/// Writes no log line.
std::expected<bool, SigninFailure> forget_everywhere(const SigninContext& ctx);

}  // namespace velto::signin
