#include "context/app_context.hpp"
#include "embedded.hpp"

namespace velto {

framekit::EmbeddedAssetTable build_asset_table() {
  const std::string_view page(reinterpret_cast<const char*>(embedded::index_html_br),
                              embedded::index_html_br_size);
  // No content-security policy is added to pages, so there are no hashes to carry.
  return framekit::EmbeddedAssetTable({{"/index.html", page}}, {}, {});
}

}  // namespace velto
