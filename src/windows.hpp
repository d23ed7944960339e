// Secondary windows on the application host, and a second copy of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_host.hpp"
#include "framekit/invoke.hpp"
#include "framekit/shell.hpp"

namespace velto {

/// The label of a secondary window: ASCII letters, digits, "-" and "_" of the
/// source, at most 48, else "velto-game".
std::string secondary_window_label(std::optional<std::string_view> label);

/// The inner size of a new secondary window: 1280x800 by default, each side clamped
/// (lower bound first) to 480..7680 by 360..4320.
framekit::LogicalSize secondary_window_size(std::optional<double> width,
                                            std::optional<double> height);

enum class HostCheck { ok, no_panel_address, bad_address, foreign_host };

/// Whether `url` is https on the application host (none: the built-in address is
/// broken); `parsed` receives its written-back form when it is.
HostCheck check_app_host(std::string_view url, const std::optional<AppHost>& host,
                         std::string* parsed);

/// The `velto_open_window` task.
void velto_open_window(framekit::Invocation& inv);

/// `velto_open_app_window`: starts the program again on the given address.
void velto_open_app_window(framekit::Invocation& inv);

}  // namespace velto
