// The default window icon.
#pragma once

#include <cstddef>

#include "framekit/package.hpp"

namespace velto {

inline constexpr std::size_t kWindowIconSize = 32;

/// 32 x 32 RGBA: an opaque rounded square with soft corners, constant data.
framekit::IconView window_icon();

}  // namespace velto
