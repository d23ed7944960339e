// The two command-line switches: the shared sign-in state, and the sign-out everywhere.
// No display, no shell, no page; both ignore VELTO_SHARED_SIGNIN.
#pragma once

#include <string>

#include "signin/operations.hpp"

namespace velto::signin {

/// Prints "shared sign-in: signed in" or "... signed out" on standard output; 0.
int run_signin_state_switch(const std::string& base_url = program_signin_base());

/// Signs out everywhere and prints the outcome: 0 on standard output, or 2 with the
/// failure on standard error.
int run_signout_switch(const std::string& base_url = program_signin_base());

}  // namespace velto::signin
