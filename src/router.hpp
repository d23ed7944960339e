// The page-command router: the application's command table.
#pragma once

#include <string>
#include <string_view>

#include "framekit/invoke.hpp"
#include "framekit/shell.hpp"

namespace velto {

/// Answers (or starts a task for) every application command it knows; false for
/// any other name, which the shell then rejects as not found.
bool route_command(framekit::Invocation& inv);

/// True when the call comes from the application's own page: the main window's top
/// page on the built-in start address's host. A frame inside it, whatever host the
/// access list admits for it, is not. Never fails: any failed step gives false.
bool is_own_page(const framekit::Invocation& inv);

/// The same rule on its parts: the calling window's label and current address, and
/// the calling frame's origin as the engine set it. Both must be https on the
/// built-in host (ports not compared).
bool own_page(std::string_view label, std::string_view window_address,
              std::string_view caller_origin);

/// Moves the invocation into a task on the worker pool; the task answers it.
void spawn_command_task(framekit::Invocation& inv, void (*task)(framekit::Invocation&));

}  // namespace velto
