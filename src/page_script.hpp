// The one initialization script of every window: a short prelude that hands the page
// its panel address (and, in the main window, the boot language), then the page
// script.
#pragma once

#include <string>
#include <string_view>

namespace velto {

/// The page script (desktop bridge, then launcher guard), built into the program.
std::string_view page_script();

/// Writes `text` as a double-quoted JavaScript string literal that survives any
/// content: quotes, backslashes, controls, separators, format and combining
/// characters are escaped.
std::string quote_script_string(std::string_view text);

/// The main window's prelude: the start address and the boot language.
std::string panel_prelude_main(std::string_view start_address, std::string_view boot_language);

/// A secondary window's prelude: the panel address only.
std::string panel_prelude_secondary(std::string_view panel_address);

/// A window's whole initialization script: the prelude followed by the page script.
std::string initialization_script(std::string prelude);

}  // namespace velto
