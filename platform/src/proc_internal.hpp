// What the tests of child processes need beyond the public interface.
#pragma once

namespace platform::internal {

/// Makes the next start of a thread that waits for a spawned child fail with `error` (an
/// errno value), as a thread limit or a lack of memory would.
void fail_next_waiter_start(int error);

}  // namespace platform::internal
