// What the shell core needs of main-thread dispatch beyond the public interface.
#pragma once

namespace framekit::internal {

/// Makes the calling thread the main thread and opens dispatch for its event loop.
/// The shell core calls it at the start of each run, before the loop starts; a run
/// after `dispatch_shutdown` opens dispatch again.
void dispatch_bind_main_thread();

/// Ends dispatch once the event loop has ended: every closure still queued is
/// destroyed now, unrun, and until the next bind, `on_main` destroys its closure at
/// once (so `on_main_wait` gives none instead of waiting for ever).
void dispatch_shutdown();

}  // namespace framekit::internal
