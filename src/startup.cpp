/*
 * Makes the start-up choices from the argument list and the environment; the functions keep no
 * state of their own.
 */
#include "startup.hpp"

#include "app_host.hpp"
#include "platform/env.hpp"
#include "platform/text.hpp"

namespace velto {

StartSwitch scan_switches(std::span<const std::string> args) {
  bool state = false;
  bool signout = false;
  for (const auto& arg : args) {
    // A byte string that is not UTF-8 can equal neither switch, so no separate
    // check is needed here.
    if (arg == "--velto-signin-state") state = true;
    if (arg == "--velto-signout") signout = true;
  }
  // Decided after the loop, so the order of the arguments does not matter.
  if (state) return StartSwitch::signin_state;
  if (signout) return StartSwitch::signout;
  return StartSwitch::none;
}

void set_env_to_one(const char* name) { platform::env_set(name, "1"); }

void apply_webkit_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    // A variable that is set, even to "0", keeps its value.
    if (!platform::env_var_os(name)) set_env_to_one(name);
  }
}

std::string choose_start_address(std::span<const std::string> args,
                                 std::string_view builtin_start_address) {
  const std::string builtin(builtin_start_address);
  // args[0] is the program name. A switch in second place is no https address, so it gives the
  // built-in one.
  if (args.size() < 2 || !platform::is_utf8(args[1])) return builtin;
  const auto host = AppHost::of(builtin_start_address);
  if (!host || !host->admits(std::string_view(args[1]))) return builtin;
  return args[1];
}

}  // namespace velto
