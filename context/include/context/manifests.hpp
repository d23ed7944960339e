// The eleven permission manifests.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "context/error.hpp"
#include "framekit/permissions.hpp"

namespace velto {

/// The app's page commands, byte order, as its manifest "__app-acl__" lists them.
std::span<const std::string_view> app_commands();

/// The app's manifest and the shell's ten, every one by the allow-/deny- rule.
std::expected<framekit::ManifestMap, ContextError> build_manifests();

}  // namespace velto
