// The shell's configuration record and the package's identity.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framekit/semver.hpp"

namespace framekit {

/// An RGBA picture, 8 bits a channel, row by row. The bytes are borrowed constant data.
struct IconView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

/// A window that the shell opens by itself at start-up.
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
};

struct TrayConfig {
  std::string icon_path;
  std::string tooltip;
};

/// Every setting of the shell. An application sets what it needs; the defaults here
/// are the shell's.
struct PackageConfig {
  std::string product_name;
  std::string version;
  /// The bundle identifier; it also names the shared web-data folder.
  std::string identifier;
  /// A directory path relative to the configuration, never an address.
  std::string frontend_folder;
  std::vector<std::string> bundle_icons;
  /// Turns on the page-API global object and so the shell's page-API script.
  bool global_api_object = false;

  std::vector<WindowConfig> windows;
  /// Added to every page the shell serves or shows when present.
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  /// The folder of an isolating frame between pages and the shell; none means page
  /// commands go straight to the shell.
  std::optional<std::string> isolation_folder;
  /// When on, the identifier becomes the GTK application id.
  bool gtk_application_id = false;
  std::optional<TrayConfig> tray;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  /// The package name in the form used inside the build.
  std::string_view internal_name;
};

}  // namespace framekit
