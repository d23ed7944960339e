/*
 * Reads environment variables as owned copies, the text read and the temporary folder both built
 * on the raw read, and sets them for the whole process.
 */
#include "platform/env.hpp"

#include <cstdlib>

#include "platform/text.hpp"

namespace platform {

std::optional<std::string> env_var_os(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once, since a later setenv may invalidate the pointer.
  return std::string(value);
}

std::optional<std::string> env_var(const char* name) {
  auto value = env_var_os(name);
  if (!value || !is_utf8(*value)) return std::nullopt;
  return value;
}

void env_set(const char* name, const char* value) { ::setenv(name, value, 1); }

std::string env_temp_dir() {
  auto dir = env_var_os("TMPDIR");
  if (!dir || dir->empty()) return "/tmp";
  return *dir;
}

}  // namespace platform
