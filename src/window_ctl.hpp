// The page's control over its own window.
#pragma once

#include <optional>

#include "framekit/invoke.hpp"
#include "framekit/shell.hpp"

namespace velto {

/// A requested inner size: 1280x800 where a side is not given, each side then raised
/// to its minimum and lowered to its maximum, in that order.
framekit::LogicalSize clamp_requested_size(std::optional<double> width,
                                           std::optional<double> height, framekit::LogicalSize min,
                                           framekit::LogicalSize max);

/// The inner size "size" asks for: 1280x800 by default, each side clamped (lower
/// bound first) to 320..7680 by 240..4320.
framekit::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height);

/// The `velto_window_ctl` task: reads `op`, `width` and `height`, then acts on the
/// calling window and answers the page.
void velto_window_ctl(framekit::Invocation& inv);

}  // namespace velto
