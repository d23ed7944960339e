// The installer download: the page names an installer, sends it in base64 pieces, and
// asks for it to be started; the program then ends so that the installer can replace it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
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

/// The folder "velto-update" in TMPDIR (an empty TMPDIR is the current directory), else
/// in /tmp.
std::filesystem::path download_folder();

/// Empties (or creates) the named download file in the private download folder and makes
/// it the slot's download; gives the file's path.
std::expected<std::string, std::string> update_begin(DownloadSlot& slot, std::string_view filename,
                                                     std::uint64_t total);

struct ChunkCount {
  std::uint64_t received = 0;  // this chunk included
  std::uint64_t total = 0;     // as announced
};

/// Decodes `data` and appends it to the slot's download file, holding the slot's mutex
/// while the file is written.
std::expected<ChunkCount, std::string> update_chunk(DownloadSlot& slot, std::string_view data);

/// Checks that the download is complete and starts it as its kind asks; gives its path.
std::expected<std::string, std::string> update_install(DownloadSlot& slot);

/// How long the program runs on after an installer has started.
std::chrono::nanoseconds install_exit_delay();

/// The exit thread's body: waits, then asks the event loop to end with exit code 0.
void exit_after_install();

/// The three page commands: the own-page test, the arguments, the body and the answer.
void velto_update_begin(framekit::Invocation& inv);
void velto_update_chunk(framekit::Invocation& inv);
void velto_update_install(framekit::Invocation& inv);

}  // namespace velto
