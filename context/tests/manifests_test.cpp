#include "context/manifests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velto {
namespace {

using Names = std::vector<std::string>;

class ManifestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = build_manifests();
    ASSERT_TRUE(built) << built.error().what;
    manifests_ = new framekit::ManifestMap(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete manifests_;
    manifests_ = nullptr;
  }

  static const framekit::PermissionManifest& manifest(const char* name) {
    return manifests_->at(name);
  }

  static framekit::ManifestMap* manifests_;
};

framekit::ManifestMap* ManifestsTest::manifests_ = nullptr;

TEST_F(ManifestsTest, ElevenManifestsWithTheirCounts) {
  struct Row {
    const char* name;
    std::size_t permissions;
    int default_entries;  // -1: no default set
  };
  // Byte order, which is also the map's order.
  const Row rows[] = {
      {"__app-acl__", 40, -1}, {"core", 0, 9},           {"core:app", 30, 8},
      {"core:event", 8, 4},    {"core:image", 10, 5},    {"core:menu", 44, 22},
      {"core:path", 16, 8},    {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4}, {"core:window", 156, 28},
  };
  ASSERT_EQ(manifests_->size(), std::size(rows));
  std::size_t total = 0;
  auto it = manifests_->begin();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(it->first, row.name);
    const auto& m = it->second;
    EXPECT_EQ(m.permissions.size(), row.permissions);
    if (row.default_entries < 0) {
      EXPECT_FALSE(m.default_set);
    } else {
      ASSERT_TRUE(m.default_set);
      EXPECT_EQ(m.default_set->identifier, "default");
      EXPECT_EQ(m.default_set->description, "");
      EXPECT_EQ(m.default_set->permissions.size(), static_cast<std::size_t>(row.default_entries));
    }
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
    total += m.permissions.size();
    ++it;
  }
  EXPECT_EQ(total, 366u);
}

TEST_F(ManifestsTest, EveryEntryNamesOneCommandByTheAllowDenyRule) {
  for (const auto& [name, m] : *manifests_) {
    for (const auto& [id, entry] : m.permissions) {
      SCOPED_TRACE(name + " " + id);
      EXPECT_EQ(entry.identifier, id);
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      std::string command = id.substr(allow ? 6 : 5);
      std::ranges::replace(command, '-', '_');
      EXPECT_EQ(allow ? entry.allowed_commands : entry.denied_commands, Names{command});
      EXPECT_TRUE((allow ? entry.denied_commands : entry.allowed_commands).empty());
      // Its counterpart exists, so commands come in pairs.
      EXPECT_TRUE(m.permissions.contains((allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5)));
      EXPECT_FALSE(entry.description);
    }
  }
}

TEST_F(ManifestsTest, NamedEntriesHoldExactlyTheirCommand) {
  const auto& version = manifest("core:app").permissions.at("allow-framekit-version");
  EXPECT_EQ(version.allowed_commands, Names{"framekit_version"});
  EXPECT_TRUE(version.denied_commands.empty());
  const auto& forget = manifest("__app-acl__").permissions.at("deny-velto-signin-forget-here");
  EXPECT_EQ(forget.denied_commands, Names{"velto_signin_forget_here"});
  EXPECT_TRUE(forget.allowed_commands.empty());
}

TEST_F(ManifestsTest, AppManifestIdentifiersInMapOrder) {
  const Names expected = {"allow-tirp-devtools",
                          "allow-tirp-private-window",
                          "allow-tirp-set-options",
                          "allow-tts-available",
                          "allow-tts-speak",
                          "allow-tts-stop",
                          "allow-velto-app-ready",
                          "allow-velto-gate-open",
                          "allow-velto-gate-show",
                          "allow-velto-open-app-window",
                          "allow-velto-open-window",
                          "allow-velto-signin-forget",
                          "allow-velto-signin-forget-here",
                          "allow-velto-signin-mint",
                          "allow-velto-signin-share",
                          "allow-velto-signin-state",
                          "allow-velto-update-begin",
                          "allow-velto-update-chunk",
                          "allow-velto-update-install",
                          "allow-velto-window-ctl",
                          "deny-tirp-devtools",
                          "deny-tirp-private-window",
                          "deny-tirp-set-options",
                          "deny-tts-available",
                          "deny-tts-speak",
                          "deny-tts-stop",
                          "deny-velto-app-ready",
                          "deny-velto-gate-open",
                          "deny-velto-gate-show",
                          "deny-velto-open-app-window",
                          "deny-velto-open-window",
                          "deny-velto-signin-forget",
                          "deny-velto-signin-forget-here",
                          "deny-velto-signin-mint",
                          "deny-velto-signin-share",
                          "deny-velto-signin-state",
                          "deny-velto-update-begin",
                          "deny-velto-update-chunk",
                          "deny-velto-update-install",
                          "deny-velto-window-ctl"};
  Names ids;
  for (const auto& [id, entry] : manifest("__app-acl__").permissions) ids.push_back(id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(app_commands().size(), 20u);
}

TEST_F(ManifestsTest, UmbrellaBundlesTheNinePluginDefaultsInOrder) {
  EXPECT_EQ(manifest("core").default_set->permissions,
            (Names{"core:path:default", "core:event:default", "core:window:default",
                   "core:webview:default", "core:app:default", "core:image:default",
                   "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST_F(ManifestsTest, GrantingTheAppManifestByItsDefaultGrantsNothing) {
  const auto expanded = framekit::expand_permission(*manifests_, "", "__app-acl__:default");
  ASSERT_TRUE(expanded) << expanded.error().what;
  EXPECT_TRUE(expanded->allowed.empty());
  EXPECT_TRUE(expanded->denied.empty());
}

}  // namespace
}  // namespace velto
