// The access list, resolved from the manifests' granted permissions.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "context/error.hpp"
#include "framekit/access.hpp"
#include "framekit/permissions.hpp"

namespace velto {

/// The keys granted by the umbrella "core:default" and the app's "allow-" permissions,
/// byte order, without repeats.
std::expected<std::vector<std::string>, ContextError> granted_command_keys(
    const framekit::ManifestMap& manifests);

/// Every key with its four entries (local; the app host; the secondary host; any host
/// under the ecosystem domain), each naming the three window label patterns.
std::expected<framekit::AccessList, ContextError> build_access_list(
    std::span<const std::string> keys);

}  // namespace velto
