#include "shared_signin/marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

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

// O_NONBLOCK: a FIFO planted at the name must not hang the caller.
constexpr int kNoSurprises = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::int64_t read_marker(int dir_fd) {
  UniqueFd fd(::openat(dir_fd, kMarkerName, O_RDONLY | kNoSurprises));
  if (!fd) return 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::string content;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  if (!platform::is_utf8(content)) return 0;
  return parse_i64(platform::trim_white_space(content)).value_or(0);
}

}  // namespace

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  auto dir_fd = open_private_dir(dir, /*set_mode=*/false);
  if (!dir_fd) return 0;
  return read_marker(dir_fd->get());
}

void write_signed_out_at(const std::filesystem::path& dir) {
  (void)create_private_dir(dir);
  auto dir_fd = open_private_dir(dir, /*set_mode=*/false);
  if (!dir_fd) return;
  const std::int64_t now = now_ms();
  const std::int64_t old = read_marker(dir_fd->get());
  // Saturates at the largest value rather than wrapping to a negative marker.
  const std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  const std::int64_t value = now > next ? now : next;

  UniqueFd fd(
      ::openat(dir_fd->get(), kMarkerName, O_WRONLY | O_CREAT | O_TRUNC | kNoSurprises, 0666));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::string line = std::to_string(value) + "\n";
  std::string_view bytes = line;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace velto::signin
