// The shell's page-API script, which defines the global `__FRAMEKIT__` in web views.
#pragma once

#include <string_view>

namespace framekit {

/// Constant text of the program.
std::string_view page_api_script();

}  // namespace framekit
