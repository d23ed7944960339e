#include "shared_signin/signin_dir.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/env.hpp"

namespace velto::signin {
namespace {

// The low 32 bits of 64-bit FNV-1a, as the ecosystem's other applications name the folder.
std::uint32_t home_hash(std::string_view home) {
  std::uint32_t h = 0x84222325u;
  for (const unsigned char b : home) h = (h ^ b) * 0x1b3u;
  return h;
}

}  // namespace

std::int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::filesystem::path signin_dir() {
  if (auto own = platform::env_var_os("VELTO_SIGNIN_DIR"); own && !own->empty()) {
    return std::filesystem::path(*own);
  }
  std::string base;
  if (auto runtime = platform::env_var_os("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    base = *runtime;
  } else if (auto tmp = platform::env_var_os("TMPDIR")) {
    // An empty TMPDIR is kept: the folder is then relative to the current directory, as
    // the other applications of the ecosystem compute it.
    base = *tmp;
  } else {
    base = "/tmp";
  }
  const std::string home = platform::env_var("HOME").value_or("");
  char name[32];
  std::snprintf(name, sizeof name, "velto-signin-%08x", static_cast<unsigned>(home_hash(home)));
  return std::filesystem::path(base) / name;
}

std::expected<platform::UniqueFd, platform::IoError> open_signin_dir(
    const std::filesystem::path& dir, bool set_mode) {
  return platform::open_private_dir(dir, set_mode, "the sign-in directory is not private");
}

}  // namespace velto::signin
