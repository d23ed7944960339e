// Builds the compiled-in context on a thread of its own with a large stack.
#pragma once

#include "framekit/app_context.hpp"

namespace velto {

inline constexpr std::size_t kAppContextStackBytes = 8 * 1024 * 1024;

/// Builds the asset table here, the context on an 8 MiB thread, and waits for it.
/// A thread that cannot be started is fatal: a line on standard error, then abort.
framekit::AppContext build_context_on_thread();

}  // namespace velto
