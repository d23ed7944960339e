// Start-up decisions taken before any window exists: the sign-in switches, the
// WebKit environment defaults and the start address.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velto {

enum class StartSwitch { none, signin_state, signout };

/// Looks for the two whole-argument switches anywhere in the argument list (the
/// program name included). The state query wins when both are present.
StartSwitch scan_switches(std::span<const std::string> args);

/// Sets a variable to "1", replacing any value.
void set_env_to_one(const char* name);

/// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1"
/// where they are not set at all. Must run before any other thread starts.
void apply_webkit_defaults();

/// The first argument after the program name, byte for byte, when it parses as
/// https on the built-in start address's host; else the built-in address.
std::string choose_start_address(std::span<const std::string> args,
                                 std::string_view builtin_start_address);

}  // namespace velto
