// The per-user sign-in directory that all of the ecosystem's desktop applications share,
// and the wall-clock milliseconds its files and the shared record carry.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/fs.hpp"

namespace velto::signin {

/// Wall-clock milliseconds since the Unix epoch, rounded down; 0 before the epoch.
std::int64_t now_ms();

/// The sign-in directory's path: VELTO_SIGNIN_DIR when set and not empty, else a name
/// derived from HOME inside XDG_RUNTIME_DIR or the temporary directory. Never creates it.
std::filesystem::path signin_dir();

/// Opens the sign-in directory for the files inside it and applies the directory test
/// (platform::open_private_dir); with `set_mode` an own directory is made 0700 first.
std::expected<platform::UniqueFd, platform::IoError> open_signin_dir(
    const std::filesystem::path& dir, bool set_mode);

}  // namespace velto::signin
