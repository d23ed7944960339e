#include "framekit/permissions.hpp"

#include <algorithm>
#include <utility>

namespace framekit {
namespace {

std::string dashed(std::string_view command) {
  std::string s(command);
  std::ranges::replace(s, '_', '-');
  return s;
}

bool is_command_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

void add_unique(std::vector<std::string>& to, std::string key) {
  if (std::ranges::find(to, key) == to.end()) to.push_back(std::move(key));
}

PermissionError error(std::string what) { return PermissionError{std::move(what)}; }

class Expander {
 public:
  explicit Expander(const ManifestMap& manifests) : manifests_(manifests) {}

  std::expected<void, PermissionError> expand(std::string_view manifest_name,
                                              std::string_view identifier) {
    if (const std::size_t colon = identifier.rfind(':'); colon != std::string_view::npos) {
      manifest_name = identifier.substr(0, colon);
      identifier = identifier.substr(colon + 1);
    }
    const auto manifest = manifests_.find(manifest_name);
    if (manifest == manifests_.end()) {
      return std::unexpected(error("unknown manifest " + std::string(manifest_name)));
    }
    std::string visit = std::string(manifest_name) + ":" + std::string(identifier);
    // A set that reaches itself again would never end; only a cycle is refused, so a
    // set may still be reached twice along separate branches.
    if (std::ranges::find(path_, visit) != path_.end()) {
      return std::unexpected(error("permission cycle through " + visit));
    }
    path_.push_back(std::move(visit));
    auto result = expand_in(manifest->first, manifest->second, identifier);
    path_.pop_back();
    return result;
  }

  ExpandedPermission take() { return std::move(out_); }

 private:
  std::expected<void, PermissionError> expand_in(std::string_view name,
                                                 const PermissionManifest& manifest,
                                                 std::string_view identifier) {
    if (identifier == "default") {
      if (!manifest.default_set) return {};
      return expand_list(name, manifest.default_set->permissions);
    }
    if (const auto entry = manifest.permissions.find(identifier);
        entry != manifest.permissions.end()) {
      for (const auto& command : entry->second.allowed_commands) {
        add_unique(out_.allowed, command_key(name, command));
      }
      for (const auto& command : entry->second.denied_commands) {
        add_unique(out_.denied, command_key(name, command));
      }
      return {};
    }
    if (const auto set = manifest.permission_sets.find(identifier);
        set != manifest.permission_sets.end()) {
      return expand_list(name, set->second.permissions);
    }
    return std::unexpected(
        error("unknown permission " + std::string(identifier) + " in " + std::string(name)));
  }

  std::expected<void, PermissionError> expand_list(std::string_view name,
                                                   const std::vector<std::string>& identifiers) {
    for (const auto& id : identifiers) {
      if (auto ok = expand(name, id); !ok) return ok;
    }
    return {};
  }

  const ManifestMap& manifests_;
  std::vector<std::string> path_;
  ExpandedPermission out_;
};

}  // namespace

std::string allow_identifier(std::string_view command) { return "allow-" + dashed(command); }

std::string deny_identifier(std::string_view command) { return "deny-" + dashed(command); }

std::expected<PermissionManifest, PermissionError> manifest_from_commands(
    std::span<const std::string_view> commands,
    std::optional<std::span<const std::string_view>> default_set) {
  PermissionManifest manifest;
  for (const std::string_view command : commands) {
    if (!is_command_name(command)) {
      return std::unexpected(error("bad command name \"" + std::string(command) + "\""));
    }
    PermissionEntry allow{allow_identifier(command), {std::string(command)}, {}, std::nullopt};
    PermissionEntry deny{deny_identifier(command), {}, {std::string(command)}, std::nullopt};
    const std::string allow_id = allow.identifier;
    const std::string deny_id = deny.identifier;
    if (!manifest.permissions.emplace(allow_id, std::move(allow)).second ||
        !manifest.permissions.emplace(deny_id, std::move(deny)).second) {
      return std::unexpected(error("duplicate command " + std::string(command)));
    }
  }
  if (default_set) {
    DefaultPermissionSet set;
    for (const std::string_view id : *default_set) {
      if (id.find(':') == std::string_view::npos && !manifest.permissions.contains(id)) {
        return std::unexpected(error("default set names unknown " + std::string(id)));
      }
      set.permissions.emplace_back(id);
    }
    manifest.default_set = std::move(set);
  }
  return manifest;
}

std::string command_key(std::string_view manifest_name, std::string_view command) {
  if (manifest_name == kAppManifestName) return std::string(command);
  std::string_view plugin = manifest_name;
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

std::expected<ExpandedPermission, PermissionError> expand_permission(const ManifestMap& manifests,
                                                                     std::string_view manifest_name,
                                                                     std::string_view identifier) {
  Expander expander(manifests);
  if (auto ok = expander.expand(manifest_name, identifier); !ok) {
    return std::unexpected(ok.error());
  }
  return expander.take();
}

}  // namespace framekit
