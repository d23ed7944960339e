#include "framekit/permissions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace framekit {
namespace {

using Keys = std::vector<std::string>;

TEST(ManifestFromCommandsTest, MakesAnAllowAndADenyEntryPerCommand) {
  constexpr std::array<std::string_view, 2> commands = {"get_by_id", "new"};
  const auto m = manifest_from_commands(commands, std::nullopt);
  ASSERT_TRUE(m) << m.error().what;
  EXPECT_FALSE(m->default_set);
  ASSERT_EQ(m->permissions.size(), 4u);
  const auto& allow = m->permissions.at("allow-get-by-id");
  EXPECT_EQ(allow.identifier, "allow-get-by-id");
  EXPECT_EQ(allow.allowed_commands, Keys{"get_by_id"});
  EXPECT_TRUE(allow.denied_commands.empty());
  const auto& deny = m->permissions.at("deny-get-by-id");
  EXPECT_TRUE(deny.allowed_commands.empty());
  EXPECT_EQ(deny.denied_commands, Keys{"get_by_id"});
  EXPECT_TRUE(m->permissions.contains("allow-new"));
  EXPECT_TRUE(m->permissions.contains("deny-new"));
}

TEST(ManifestFromCommandsTest, KeepsTheDefaultSetInItsOwnOrder) {
  constexpr std::array<std::string_view, 3> commands = {"a", "b", "c"};
  constexpr std::array<std::string_view, 3> defaults = {"allow-c", "allow-a", "other:default"};
  const auto m = manifest_from_commands(commands, defaults);
  ASSERT_TRUE(m) << m.error().what;
  ASSERT_TRUE(m->default_set);
  EXPECT_EQ(m->default_set->identifier, "default");
  EXPECT_EQ(m->default_set->description, "");
  EXPECT_EQ(m->default_set->permissions, (Keys{"allow-c", "allow-a", "other:default"}));
}

TEST(ManifestFromCommandsTest, RefusesNamesThatWouldNotMapBack) {
  const auto refused = [](std::vector<std::string_view> commands,
                          std::vector<std::string_view> defaults) {
    return !manifest_from_commands(commands, std::span<const std::string_view>(defaults));
  };
  EXPECT_TRUE(refused({"a", "a"}, {}));
  EXPECT_TRUE(refused({"has-dash"}, {}));  // "allow-has-dash" would map back to has_dash
  EXPECT_TRUE(refused({""}, {}));
  EXPECT_TRUE(refused({"Upper"}, {}));
  EXPECT_TRUE(refused({"a"}, {"allow-b"}));  // a typo in the default set
  EXPECT_FALSE(refused({"a"}, {"allow-a", "deny-a"}));
}

TEST(CommandKeyTest, PluginKeysForShellManifestsBareNamesForTheApp) {
  EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(command_key("__app-acl__", "velto_window_ctl"), "velto_window_ctl");
  EXPECT_EQ(command_key("extra", "go"), "plugin:extra|go");
}

// A small tree of manifests: an umbrella bundling two plugin defaults, and the app.
class ExpandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("__app-acl__", {"a_cmd", "b_cmd"}, std::nullopt);
    add("core", {}, std::vector<std::string_view>{"core:x:default", "core:y:default"});
    add("core:x", {"one", "two"}, std::vector<std::string_view>{"allow-two", "allow-one"});
    // Reaches "two" of x a second time; the result lists it once.
    add("core:y", {"three"}, std::vector<std::string_view>{"allow-three", "core:x:allow-two"});
  }

  void add(const char* name, std::vector<std::string_view> commands,
           std::optional<std::vector<std::string_view>> defaults) {
    std::optional<std::span<const std::string_view>> d;
    if (defaults) d = *defaults;
    auto m = manifest_from_commands(commands, d);
    ASSERT_TRUE(m) << m.error().what;
    manifests_[name] = std::move(*m);
  }

  ManifestMap manifests_;
};

TEST_F(ExpandTest, UmbrellaDefaultExpandsRecursivelyToPluginKeys) {
  const Keys expected = {"plugin:x|two", "plugin:x|one", "plugin:y|three"};
  const auto from_inside = expand_permission(manifests_, "core", "default");
  ASSERT_TRUE(from_inside) << from_inside.error().what;
  EXPECT_EQ(from_inside->allowed, expected);
  EXPECT_TRUE(from_inside->denied.empty());
  const auto qualified = expand_permission(manifests_, "", "core:default");
  ASSERT_TRUE(qualified) << qualified.error().what;
  EXPECT_EQ(qualified->allowed, expected);
}

TEST_F(ExpandTest, PlainAndDenyIdentifiers) {
  const auto app = expand_permission(manifests_, "__app-acl__", "allow-b-cmd");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->allowed, Keys{"b_cmd"});
  const auto deny = expand_permission(manifests_, "core:x", "deny-one");
  ASSERT_TRUE(deny);
  EXPECT_TRUE(deny->allowed.empty());
  EXPECT_EQ(deny->denied, Keys{"plugin:x|one"});
}

TEST_F(ExpandTest, AManifestWithoutDefaultGrantsNothingByIt) {
  const auto none = expand_permission(manifests_, "", "__app-acl__:default");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->allowed.empty());
  EXPECT_TRUE(none->denied.empty());
}

TEST_F(ExpandTest, UnknownNamesAreErrors) {
  EXPECT_FALSE(expand_permission(manifests_, "", "core:zz:default"));
  EXPECT_FALSE(expand_permission(manifests_, "core:x", "allow-three"));
  EXPECT_FALSE(expand_permission(manifests_, "nowhere", "allow-one"));
  manifests_["core"].default_set->permissions.push_back("core:x:allow-nine");
  EXPECT_FALSE(expand_permission(manifests_, "core", "default"));
}

TEST_F(ExpandTest, ACycleIsAnErrorNotAHang) {
  manifests_["core:x"].default_set->permissions.push_back("core:default");
  const auto looped = expand_permission(manifests_, "core", "default");
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().what.find("cycle"), std::string::npos);
}

}  // namespace
}  // namespace framekit
