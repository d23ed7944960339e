// The setup step: runs once when the event loop is ready and builds the main window.
#pragma once

#include <string>
#include <vector>

#include "framekit/shell.hpp"

namespace velto {

struct SetupInput {
  std::string title;
  std::string start_address;
};

/// Two bytes of language code from LC_ALL, LC_MESSAGES or LANG, or the empty text.
std::string boot_language();

/// The host the permission handler trusts: that of the start address when it begins
/// "http" and parses; none otherwise.
std::optional<std::string> trusted_host_of(std::string_view start_address);

/// The main window's options for the address it opens (the session address or the
/// start address), with the prelude built from the start address.
framekit::WindowOptions main_window_options(const SetupInput& input,
                                            const framekit::RemoteAddress* remote,
                                            std::string_view language);

/// The hosts a test build's certificate is trusted for: the application and secondary
/// hosts (without port), "localhost" and "127.0.0.1".
std::vector<std::string> test_certificate_hosts();

/// Registers the download slot, runs the start-up hand-off, builds the main window and
/// installs its hooks and, while shared sign-in is on, the sign-out watchers.
framekit::ShellResult<void> setup_shell(const SetupInput& input);

}  // namespace velto
