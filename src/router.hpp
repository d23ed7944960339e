// The page-command router: the application's command table.
#pragma once

#include <string>

#include "framekit/invoke.hpp"
#include "framekit/shell.hpp"

namespace velto {

/// Answers (or starts a task for) every application command it knows; false for
/// any other name, which the shell then rejects as not found.
bool route_command(framekit::Invocation& inv);

/// True when the window is labelled "main" and shows an https page on the built-in
/// start address's host. Never fails: any failed step gives false.
bool is_own_page(const framekit::WindowHandle& window);

/// Moves the invocation into a task on the worker pool; the task answers it.
void spawn_command_task(framekit::Invocation& inv, void (*task)(framekit::Invocation&));

}  // namespace velto
