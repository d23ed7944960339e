// The one installer download in progress, shared by the three installer commands.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velto {

struct DownloadSlot {
  std::mutex mutex;  // held for every read and write of the fields, and while a chunk is written
  std::optional<std::string> file_path;
  std::uint64_t announced_total = 0;
  std::uint64_t bytes_received = 0;
};

}  // namespace velto
