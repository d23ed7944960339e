// The signed-out marker: when the last sign-out everywhere on this machine happened, so
// that every running application of the user can tell it has not answered it yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace velto::signin {

/// The longest marker file that is read, blanks included: any valid marker fits well
/// within it, and a longer file is malformed.
inline constexpr std::size_t kMarkerReadLimit = 64;

/// The marker's milliseconds in `dir`; 0 for an absent marker and for every failure (a
/// directory that is not private, a link at the marker's name, unreadable content).
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

/// Writes a new marker into `dir` (created 0700 when missing): the current time, or one
/// above the stored value when that is at or ahead of the clock, so it always grows.
/// Failures are ignored. Call it only while holding the device lock.
void write_signed_out_at(const std::filesystem::path& dir);

}  // namespace velto::signin
