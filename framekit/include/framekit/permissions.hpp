// Permission manifests: which command names each permission identifier allows or
// denies, and how identifiers expand to command keys.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framekit {

/// The manifest of the application's own commands; its command names are keys as they are.
inline constexpr std::string_view kAppManifestName = "__app-acl__";

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
};

struct DefaultPermissionSet {
  std::string identifier = "default";
  std::string description;
  /// Plain identifiers name entries of the same manifest; "MANIFEST:ID" names another's.
  std::vector<std::string> permissions;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<DefaultPermissionSet> default_set;
  std::map<std::string, PermissionEntry, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<std::string> global_scope_schema;
};

using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

struct PermissionError {
  std::string what;
};

/// "allow-" + the command with every "_" written "-".
std::string allow_identifier(std::string_view command);
/// "deny-" + the command with every "_" written "-".
std::string deny_identifier(std::string_view command);

/// A manifest with two entries per command: "allow-C" allowing [C] and "deny-C"
/// denying [C]. Commands must be non-empty [a-z0-9_] names, without duplicates, so
/// the identifier maps back to exactly one command. Plain identifiers of the default
/// set must name entries of this manifest; qualified ones are checked on expansion.
std::expected<PermissionManifest, PermissionError> manifest_from_commands(
    std::span<const std::string_view> commands,
    std::optional<std::span<const std::string_view>> default_set);

/// The key under which the access list holds a command of a manifest: commands of the
/// application's manifest as they are, "core:X" giving "plugin:X|C", any other
/// manifest N giving "plugin:N|C".
std::string command_key(std::string_view manifest_name, std::string_view command);

/// Command keys, first occurrence order, without repeats.
struct ExpandedPermission {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

/// Expands an identifier as seen from a manifest: a plain identifier names an entry
/// or set of that manifest; "NAME:ID" names ID of manifest NAME (split at the last
/// ":"); "default" stands for the manifest's default set, expanded again, and for
/// nothing when it has none. Unknown names and cycles are errors.
std::expected<ExpandedPermission, PermissionError> expand_permission(const ManifestMap& manifests,
                                                                     std::string_view manifest_name,
                                                                     std::string_view identifier);

}  // namespace framekit
