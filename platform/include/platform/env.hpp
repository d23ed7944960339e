// Environment variables, read in the two ways the program needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// The variable as text: absent when unset or when its value is not valid UTF-8.
std::optional<std::string> env_var(const char* name);

/// The raw value: absent only when unset; the empty value counts as set.
std::optional<std::string> env_var_os(const char* name);

/// Sets a variable, replacing any value. Only safe while no other thread runs.
void env_set(const char* name, const char* value);

/// TMPDIR when set and not empty, else "/tmp".
std::string env_temp_dir();

}  // namespace platform
