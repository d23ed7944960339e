#include "shared_signin/marker.hpp"

#include <fcntl.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "shared_signin/signin_dir.hpp"

namespace velto::signin {
namespace {

constexpr char kMarkerName[] = "signed-out-at";

// An optional sign and one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the smallest value too.
  std::int64_t value = 0;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

std::int64_t read_marker(int dir_fd) {
  const auto fd = platform::open_file_at(dir_fd, kMarkerName, O_RDONLY);
  if (!fd) return 0;
  // Only a small prefix is read: the file's size is whatever anyone made it.
  const auto content = platform::read_up_to(fd->get(), kMarkerReadLimit + 1);
  if (!content || content->size() > kMarkerReadLimit || !platform::is_utf8(*content)) return 0;
  return parse_i64(platform::trim_white_space(*content)).value_or(0);
}

}  // namespace

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  // No mode is set here: only the lock repairs the directory's mode. O_PATH needs no read
  // permission on the directory, so search permission alone reaches the marker.
  auto dir_fd = open_signin_dir(dir, /*set_mode=*/false);
  if (!dir_fd) return 0;
  return read_marker(dir_fd->get());
}

void write_signed_out_at(const std::filesystem::path& dir) {
  (void)platform::create_private_dir(dir);
  auto dir_fd = open_signin_dir(dir, /*set_mode=*/false);
  if (!dir_fd) return;
  const std::int64_t now = now_ms();
  const std::int64_t old = read_marker(dir_fd->get());
  // Saturates at the largest value rather than wrapping to a negative marker.
  const std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  const std::int64_t value = now > next ? now : next;

  const auto fd =
      platform::open_file_at(dir_fd->get(), kMarkerName, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return;
  (void)platform::write_all(fd->get(), std::to_string(value) + "\n");
}

}  // namespace velto::signin
