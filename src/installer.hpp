// The installer download: the page names an installer, sends it in base64 pieces, and
// asks for it to be started; the program then ends so that the installer can replace it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "download_slot.hpp"
#include "framekit/invoke.hpp"

namespace velto {

inline constexpr std::string_view kUpdateProgressEvent = "velto://update-progress";

/// The download file's name for the page's `filename`: its last piece after "/" or "\",
/// only ASCII letters, digits, "-", "." and "_" kept, dots trimmed at both ends, 1 to
/// 128 bytes, ending in ".exe", ".msi", ".appimage" or ".deb" in any ASCII case. Else
/// "bad installer name" or "unsupported installer kind".
std::expected<std::string, std::string> installer_file_name(std::string_view filename);

/// The progress in whole percent, rounded half away from zero and at most 100; -1 when
/// no total was announced.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

/// The progress event's payload as compact JSON: {"received":R,"total":T,"percent":P}.
std::string update_progress_text(std::uint64_t received, std::uint64_t total);

}  // namespace velto
