#include "context/access_list.hpp"

#include <algorithm>
#include <array>

#include "context/manifests.hpp"
#include "context/settings.hpp"

namespace velto {
namespace {

using framekit::kAppManifestName;

constexpr std::array<std::string_view, 3> kWindowLabels = {"main", "velto-battle-*", "private-*"};

}  // namespace

std::expected<std::vector<std::string>, ContextError> granted_command_keys(
    const framekit::ManifestMap& manifests) {
  std::vector<std::string> keys;
  const auto grant = [&](std::string_view manifest,
                         std::string_view identifier) -> std::expected<void, ContextError> {
    auto expanded = framekit::expand_permission(manifests, manifest, identifier);
    if (!expanded) return std::unexpected(ContextError{expanded.error().what});
    keys.insert(keys.end(), expanded->allowed.begin(), expanded->allowed.end());
    return {};
  };
  if (auto ok = grant("core", "default"); !ok) return std::unexpected(ok.error());
  for (const std::string_view command : app_commands()) {
    if (auto ok = grant(kAppManifestName, framekit::allow_identifier(command)); !ok) {
      return std::unexpected(ok.error());
    }
  }
  std::ranges::sort(keys);
  const auto repeats = std::ranges::unique(keys);
  keys.erase(repeats.begin(), repeats.end());
  return keys;
}

std::expected<framekit::AccessList, ContextError> build_access_list(
    std::span<const std::string> keys) {
  const std::string pattern_texts[] = {
      std::string(settings::signin_base_url),
      "https://" + std::string(settings::secondary_ecosystem_host),
      "https://*." + std::string(settings::ecosystem_domain),
  };
  const auto window_patterns = [] {
    std::vector<framekit::WindowLabelPattern> patterns;
    for (const std::string_view label : kWindowLabels) patterns.emplace_back(label);
    return patterns;
  };

  framekit::AccessList list;
  for (const std::string& key : keys) {
    // Each entry compiles its own patterns; nothing is shared between entries.
    std::vector<framekit::AccessEntry> entries;
    entries.push_back({framekit::CallerContext::local(), window_patterns(), {}, std::nullopt});
    for (const std::string& text : pattern_texts) {
      auto pattern = framekit::RemoteOriginPattern::compile(text);
      if (!pattern) return std::unexpected(ContextError{pattern.error().what});
      entries.push_back({framekit::CallerContext::remote(std::move(*pattern)),
                         window_patterns(),
                         {},
                         std::nullopt});
    }
    list.emplace(key, std::move(entries));
  }
  return list;
}

}  // namespace velto
