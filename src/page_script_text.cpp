#include <cstddef>
#include <string>

#include "context/settings.hpp"
#include "page_script.hpp"

namespace velto {
namespace embedded {
// The bridge and the guard, joined at build time (generated from scripts/).
extern const unsigned char page_script_js[];
extern const std::size_t page_script_js_size;
}  // namespace embedded

std::string_view page_script() {
  // The domain is a setting, so the built-in text carries a placeholder that is
  // filled once, quoted as a script string.
  static const std::string text = [] {
    std::string script(reinterpret_cast<const char*>(embedded::page_script_js),
                       embedded::page_script_js_size);
    const std::string placeholder = "\"@VELTO_ECOSYSTEM_DOMAIN@\"";
    const auto at = script.find(placeholder);
    if (at != std::string::npos) {
      script.replace(at, placeholder.size(), quote_script_string(settings::ecosystem_domain));
    }
    return script;
  }();
  return text;
}

}  // namespace velto
