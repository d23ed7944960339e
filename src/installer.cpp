#include "installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base64.hpp"
#include "framekit/shell.hpp"
#include "framekit/state.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/proc.hpp"
#include "router.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::chrono::nanoseconds kExitDelay{900'000'000};
constexpr char kNotOwnPage[] = "update: not the application's own page";
constexpr char kFolderNotPrivate[] = "download folder is not private to this user";
constexpr char kPoisoned[] = "state poisoned";
constexpr char kNoDownload[] = "no download in progress";
constexpr std::string_view kSuffixes[] = {".exe", ".msi", ".appimage", ".deb"};

bool kept_in_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

std::unexpected<std::string> io_failure(const platform::IoError& error) {
  return failure(platform::io_error_text(error));
}

// The download folder as a handle, once it has passed the folder test; a link at its name
// fails the test like a folder open to others or another user's.
std::expected<platform::UniqueFd, std::string> open_download_folder(const fs::path& folder) {
  auto dir = platform::open_private_dir(folder, /*set_mode=*/false, kFolderNotPrivate);
  if (dir) return std::move(*dir);
  if (dir.error().code == ELOOP) return failure(kFolderNotPrivate);
  return io_failure(dir.error());
}

// Folder and name of a download file; every open goes through the checked folder, so
// neither a link at the file's name nor one put in the folder's place is followed.
struct FilePlace {
  fs::path folder;
  std::string name;
};

FilePlace place_of(const std::string& file_path) {
  const fs::path path(file_path);
  return {path.parent_path(), path.filename().string()};
}

}  // namespace

std::expected<std::string, std::string> installer_file_name(std::string_view filename) {
  const auto slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  // Byte by byte: every byte of a non-ASCII character is outside the kept set.
  std::string name;
  std::ranges::copy_if(filename, std::back_inserter(name), kept_in_name);
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::unexpected(std::string("bad installer name"));
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxNameBytes) return std::unexpected(std::string("bad installer name"));
  const std::string lower = ascii_lower(name);
  if (std::ranges::none_of(kSuffixes, [&](std::string_view s) { return lower.ends_with(s); })) {
    return std::unexpected(std::string("unsupported installer kind"));
  }
  return name;
}

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  // Division first, then the scale: the two orders can round differently.
  const double p = std::min(
      std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0), 100.0);
  // The counts are never negative, so only a value that is not a number needs care.
  return std::isnan(p) ? 0 : static_cast<std::int32_t>(p);
}

std::string update_progress_text(std::uint64_t received, std::uint64_t total) {
  return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
         ",\"percent\":" + std::to_string(update_percent(received, total)) + "}";
}

fs::path download_folder() {
  // Read here rather than through env_temp_dir: an empty TMPDIR is the current directory.
  const auto tmp = platform::env_var_os("TMPDIR");
  return fs::path(tmp ? *tmp : "/tmp") / "velto-update";
}

std::expected<std::string, std::string> update_begin(DownloadSlot& slot, std::string_view filename,
                                                     std::uint64_t total) {
  const auto name = installer_file_name(filename);
  if (!name) return failure(name.error());
  const fs::path folder = download_folder();
  if (auto made = platform::create_private_dir(folder); !made) return io_failure(made.error());
  const auto dir = open_download_folder(folder);
  if (!dir) return failure(dir.error());
  if (auto file = platform::open_file_at(dir->get(), name->c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      !file) {
    return io_failure(file.error());
  }
  std::string path = (folder / *name).string();
  auto fields = slot.lock();
  if (!fields) return failure(kPoisoned);
  (*fields)->file_path = path;
  (*fields)->announced_total = total;
  (*fields)->bytes_received = 0;
  return path;
}

std::expected<ChunkCount, std::string> update_chunk(DownloadSlot& slot, std::string_view data) {
  // A download is a long run of chunks of one size: their bytes go through one buffer a
  // thread, since fresh memory for each would cost a fault a page and an unmapping. A
  // chunk too large to keep the memory of gets a buffer of its own.
  constexpr std::size_t kKeptRoom = std::size_t{4} << 20;
  thread_local std::string kept;
  std::optional<std::string> own;
  std::optional<std::string_view> bytes;
  if (base64_decoded_room(data.size()) > kKeptRoom) {
    if ((own = base64_decode(data))) bytes = *own;
  } else {
    kept.resize_and_overwrite(base64_decoded_room(data.size()),
                              [](char*, std::size_t room) { return room; });
    if (const auto size = base64_decode_into(data, kept.data())) bytes.emplace(kept.data(), *size);
  }
  if (!bytes) return failure("bad base64");
  const auto fields = slot.lock();
  if (!fields) return failure(kPoisoned);
  if (!(*fields)->file_path) return failure(kNoDownload);
  // Under the lock from here on: chunks from several callers never interleave in the file.
  const FilePlace place = place_of(*(*fields)->file_path);
  const auto dir = open_download_folder(place.folder);
  if (!dir) return failure(dir.error());
  const auto file = platform::open_file_at(dir->get(), place.name.c_str(), O_WRONLY | O_APPEND);
  if (!file) return io_failure(file.error());
  if (auto written = platform::write_all(file->get(), *bytes); !written) {
    return io_failure(written.error());
  }
  (*fields)->bytes_received += bytes->size();
  return ChunkCount{(*fields)->bytes_received, (*fields)->announced_total};
}

std::expected<std::string, std::string> update_install(DownloadSlot& slot) {
  DownloadSlot::Fields download;
  {
    const auto fields = slot.lock();
    if (!fields) return failure(kPoisoned);
    if (!(*fields)->file_path) return failure(kNoDownload);
    download = **fields;
  }
  const std::string& path = *download.file_path;
  const FilePlace place = place_of(path);
  const auto dir = open_download_folder(place.folder);
  if (!dir) return failure("incomplete download");
  const auto file = platform::open_file_at(dir->get(), place.name.c_str(), O_RDONLY);
  const auto status = file ? platform::stat_of(file->get())
                           : std::expected<struct stat, platform::IoError>(std::unexpect);
  // A file cut short or grown by another program since the last chunk is not the download.
  if (!status || status->st_size == 0 ||
      static_cast<std::uint64_t>(status->st_size) != download.bytes_received) {
    return failure("incomplete download");
  }
  if (download.announced_total != 0 && download.announced_total != download.bytes_received) {
    return failure("size mismatch");
  }

  platform::Command command;
  command.stdout_mode = platform::Stdio::null;
  command.stderr_mode = platform::Stdio::null;
  const std::string kind = ascii_lower(place.name);
  if (kind.ends_with(".exe") || kind.ends_with(".msi")) {
    command.program = path;
    command.args = {"/S", "/UPDATE", "/R"};
  } else if (kind.ends_with(".appimage")) {
    (void)::fchmod(file->get(), 0755);  // a failure shows when it is started
    command.program = path;
  } else {
    command.program = "xdg-open";
    command.args = {path};
  }
  if (auto started = platform::process_spawn(command); !started) {
    return failure("Failed to start installer: " + platform::io_error_text(started.error()));
  }
  return path;
}

std::chrono::nanoseconds install_exit_delay() { return kExitDelay; }

void exit_after_install() {
  std::this_thread::sleep_for(kExitDelay);
  if (framekit::shell_request_exit(0)) return;
  // The loop has gone already, so nothing is left to clean up but the output.
  std::fflush(nullptr);
  std::_Exit(0);
}

namespace {

// The slot for a caller that is the application's own page; the refusal otherwise.
std::expected<std::shared_ptr<DownloadSlot>, std::string> own_page_slot(
    const framekit::Invocation& inv) {
  if (auto window = framekit::shell_calling_window(inv); !window) return failure(window.error());
  if (!is_own_page(inv)) return failure(kNotOwnPage);
  auto slot = framekit::shell_state<DownloadSlot>();
  if (!slot) return failure("the download slot is not registered");
  return slot;
}

}  // namespace

void velto_update_begin(framekit::Invocation& inv) {
  const auto slot = own_page_slot(inv);
  if (!slot) return framekit::reject(inv, slot.error());
  const auto filename = framekit::shell_arg<framekit::arg::Text>(inv, "filename");
  if (!filename) return framekit::reject(inv, filename.error());
  const auto total = framekit::shell_arg<framekit::arg::OptU64>(inv, "total");
  if (!total) return framekit::reject(inv, total.error());
  auto path = update_begin(**slot, filename->get(), total->value_or(0));
  if (!path) return framekit::reject(inv, std::move(path.error()));
  framekit::reply(inv, std::move(*path));
}

void velto_update_chunk(framekit::Invocation& inv) {
  const auto slot = own_page_slot(inv);
  if (!slot) return framekit::reject(inv, slot.error());
  const auto data = framekit::shell_arg<framekit::arg::Text>(inv, "data");
  if (!data) return framekit::reject(inv, data.error());
  auto count = update_chunk(**slot, data->get());
  if (!count) return framekit::reject(inv, std::move(count.error()));
  // The chunk is in the file and counted whether or not anyone hears of it.
  (void)framekit::shell_emit_to_all(kUpdateProgressEvent, framekit::JsonText{update_progress_text(
                                                              count->received, count->total)});
  framekit::reply(inv, count->received);
}

void velto_update_install(framekit::Invocation& inv) {
  const auto slot = own_page_slot(inv);
  if (!slot) return framekit::reject(inv, slot.error());
  auto path = update_install(**slot);
  if (!path) return framekit::reject(inv, std::move(path.error()));
  try {
    std::thread(exit_after_install).detach();
  } catch (const std::system_error&) {
    // The installer runs already and must not find this program in its way.
    (void)framekit::shell_request_exit(0);
  }
  framekit::reply(inv, std::move(*path));
}

}  // namespace velto
