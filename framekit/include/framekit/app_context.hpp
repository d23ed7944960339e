// The one constant value the shell is built with.
#pragma once

#include <string_view>
#include <vector>

#include "framekit/access.hpp"
#include "framekit/assets.hpp"
#include "framekit/package.hpp"

namespace framekit {

/// Built once before the shell and never changed afterwards; the shell owns it.
struct AppContext {
  PackageConfig config;
  PackageIdentity identity;
  /// Given to every window that sets no icon of its own.
  IconView default_window_icon;
  EmbeddedAssetTable assets;
  /// Scripts run in every web view, borrowed constant texts.
  std::vector<std::string_view> global_api_scripts;
  AccessAuthority authority;
};

}  // namespace framekit
