// The sign-in page commands. The state query answers inside the router's call; the
// other four are tasks whose jobs run on the blocking pool, so that no worker thread
// waits for the device lock, the store or the network.
#pragma once

#include "framekit/invoke.hpp"

namespace velto::signin {

/// {"signed_in":bool}; own page only, on the main thread.
void velto_signin_state(framekit::Invocation& inv);

/// The body of the mint task, which the router starts like its own tasks.
void task_signin_mint(framekit::Invocation& inv);

/// Each moves the invocation into its command's task.
void spawn_signin_share(framekit::Invocation& inv);
void spawn_signin_forget(framekit::Invocation& inv);
void spawn_signin_forget_here(framekit::Invocation& inv);

}  // namespace velto::signin
