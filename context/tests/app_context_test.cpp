#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "context/icon.hpp"
#include "framekit/page_api.hpp"

namespace velto {
namespace {

class AppContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = try_build_app_context(build_asset_table());
    ASSERT_TRUE(built) << built.error().what;
    context_ = new framekit::AppContext(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }

  static framekit::AppContext* context_;
};

framekit::AppContext* AppContextTest::context_ = nullptr;

TEST_F(AppContextTest, PackageConfiguration) {
  const auto& c = context_->config;
  EXPECT_EQ(c.product_name, "Velto-gorvane");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "io.velto.desktop.gorvane");
  EXPECT_EQ(c.frontend_folder, "../dist-stub");
  EXPECT_TRUE(c.global_api_object);

  const char* names[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};
  ASSERT_EQ(c.bundle_icons.size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_TRUE(c.bundle_icons[i].starts_with("/")) << c.bundle_icons[i];
    EXPECT_TRUE(c.bundle_icons[i].ends_with(std::string("/desktop-icons/") + names[i]))
        << c.bundle_icons[i];
  }
}

TEST_F(AppContextTest, KeepsTheShellDefaultsTheAppReliesOn) {
  const auto& c = context_->config;
  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.content_security_policy);
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_FALSE(c.isolation_folder);
  EXPECT_FALSE(c.gtk_application_id);
  EXPECT_FALSE(c.tray);
}

TEST_F(AppContextTest, Identity) {
  const auto& id = context_->identity;
  EXPECT_EQ(id.name, "Velto-gorvane");
  EXPECT_EQ(id.name, context_->config.product_name);
  EXPECT_EQ(id.authors, "Velto");
  EXPECT_EQ(id.internal_name, "velto_gorvane");
  EXPECT_EQ(id.description, "Velto desktop standalone \xE2\x80\x94 gorvane");

  EXPECT_EQ(id.version, framekit::SemVer::parse("1.0.0").value());
  EXPECT_EQ(id.version.to_string(), "1.0.0");
  EXPECT_TRUE(id.version.pre_release.empty());
  EXPECT_TRUE(id.version.build.empty());
  for (const char* pre : {"1.0.0-alpha", "1.0.0-rc.99", "1.0.0-0"}) {
    EXPECT_GT(id.version, framekit::SemVer::parse(pre).value()) << pre;
  }
  EXPECT_LT(id.version, framekit::SemVer::parse("1.0.1-alpha").value());
}

TEST_F(AppContextTest, OnePageApiScriptBorrowedFromTheShell) {
  ASSERT_EQ(context_->global_api_scripts.size(), 1u);
  const std::string_view script = context_->global_api_scripts[0];
  EXPECT_EQ(script.data(), framekit::page_api_script().data());
  EXPECT_NE(script.find("__FRAMEKIT__"), std::string_view::npos);
}

TEST_F(AppContextTest, TheAssetTableIsTheOneMovedIn) {
  const auto page = context_->assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with("<!doctype html>\n"));
}

TEST(WindowIconTest, OpaqueRoundedSquareWithSoftCorners) {
  const framekit::IconView icon = window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const auto alpha = [&](unsigned x, unsigned y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };

  const std::pair<unsigned, unsigned> corners[] = {{0, 0}, {31, 0}, {0, 31}, {31, 31}, {1, 1}};
  for (const auto& [x, y] : corners) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  for (unsigned y = 8; y < 24; ++y) {
    for (unsigned x = 8; x < 24; ++x) ASSERT_EQ(alpha(x, y), 255) << x << "," << y;
  }
  // The middle of each side is body, and the corner arcs have partial alpha.
  EXPECT_EQ(alpha(16, 1), 255);
  EXPECT_EQ(alpha(1, 16), 255);
  int soft = 0;
  for (unsigned y = 0; y < 32; ++y) {
    for (unsigned x = 0; x < 32; ++x) {
      // Symmetric under both mirrors: a square, not a shifted one.
      ASSERT_EQ(alpha(x, y), alpha(31 - x, y)) << x << "," << y;
      ASSERT_EQ(alpha(x, y), alpha(x, 31 - y)) << x << "," << y;
      if (alpha(x, y) > 0 && alpha(x, y) < 255) ++soft;
    }
  }
  EXPECT_GE(soft, 4 * 4);
  // Constant data, handed out by reference.
  EXPECT_EQ(window_icon().rgba.data(), icon.rgba.data());
}

}  // namespace
}  // namespace velto
