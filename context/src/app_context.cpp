#include "context/app_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "context/access_list.hpp"
#include "context/icon.hpp"
#include "context/manifests.hpp"
#include "framekit/page_api.hpp"

namespace velto {
namespace {

constexpr std::string_view kProductName = "Velto-gorvane";
constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kIconFolder = "/usr/src/velto/desktop-icons/";

framekit::PackageConfig package_config() {
  framekit::PackageConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = "io.velto.desktop.gorvane";
  config.frontend_folder = "../dist-stub";
  for (const char* file : {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"}) {
    config.bundle_icons.push_back(std::string(kIconFolder) + file);
  }
  config.global_api_object = true;
  // Everything else keeps the shell's defaults: no windows of its own (the setup step
  // makes the main window), no policy, no frozen prototype, no isolation, no GTK
  // application id, no tray.
  return config;
}

}  // namespace

std::expected<framekit::AppContext, ContextError> try_build_app_context(
    framekit::EmbeddedAssetTable assets) {
  auto version = framekit::SemVer::parse(kVersion);
  if (!version) return std::unexpected(ContextError{"version: " + version.error().what});
  auto manifests = build_manifests();
  if (!manifests) return std::unexpected(manifests.error());
  auto keys = granted_command_keys(*manifests);
  if (!keys) return std::unexpected(keys.error());
  auto allowed = build_access_list(*keys);
  if (!allowed) return std::unexpected(allowed.error());

  framekit::AppContext context{
      .config = package_config(),
      .identity =
          {
              .name = std::string(kProductName),
              .version = std::move(*version),
              .authors = "Velto",
              .description = "Velto desktop standalone \u2014 gorvane",
              .internal_name = "velto_gorvane",
          },
      .default_window_icon = window_icon(),
      .assets = std::move(assets),
      .global_api_scripts = {},
      .authority =
          {
              .manifests = std::move(*manifests),
              .allowed = std::move(*allowed),
              .denied = {},
              .command_scopes = {},
              .global_scopes = {},
              // The app's own commands go through the access check too.
              .has_app_manifest = true,
          },
  };
  if (context.config.global_api_object) {
    context.global_api_scripts.push_back(framekit::page_api_script());
  }
  return context;
}

framekit::AppContext build_app_context(framekit::EmbeddedAssetTable assets) {
  auto context = try_build_app_context(std::move(assets));
  if (!context) {
    std::fprintf(stderr, "velto-gorvane: broken built-in context: %s\n",
                 context.error().what.c_str());
    std::abort();
  }
  return std::move(*context);
}

}  // namespace velto
