#include "setup.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>

#include "web_hooks.hpp"

namespace velto {
namespace {

struct LangCase {
  const char* name;
  std::optional<std::string> lc_all, lc_messages, lang, language;
  std::string expected;
};

class BootLanguage : public ::testing::TestWithParam<LangCase> {
 protected:
  void SetUp() override {
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) unsetenv(v);
  }
  void TearDown() override { SetUp(); }
};

TEST_P(BootLanguage, TakesTheFirstTwoByteLowerCasedPiece) {
  const auto& c = GetParam();
  auto set = [](const char* var, const std::optional<std::string>& v) {
    if (v) setenv(var, v->c_str(), 1);
  };
  set("LC_ALL", c.lc_all);
  set("LC_MESSAGES", c.lc_messages);
  set("LANG", c.lang);
  set("LANGUAGE", c.language);
  EXPECT_EQ(boot_language(), c.expected);
}

const std::nullopt_t no = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Env, BootLanguage,
    ::testing::Values(LangCase{"Lang", no, no, "fa_IR.UTF-8", no, "fa"},
                      LangCase{"LcAllWins", "en", no, "fa_IR.UTF-8", no, "en"},
                      LangCase{"CPassesOn", "C", no, "de_DE", no, "de"},
                      LangCase{"CUtf8PassesOn", "C.UTF-8", no, "de_DE", no, "de"},
                      LangCase{"PosixPassesOn", "POSIX", no, "de_DE", no, "de"},
                      LangCase{"EmptyPassesOn", "", no, "de_DE", no, "de"},
                      LangCase{"Upper", no, no, "FA", no, "fa"},
                      LangCase{"Hyphen", no, no, "zh-Hant", no, "zh"},
                      LangCase{"Dot", no, no, "pt.UTF-8", no, "pt"},
                      LangCase{"Modifier", no, no, "sr@latin", no, "sr"},
                      LangCase{"LeadingBlank", no, " fa_IR", no, no, ""},
                      LangCase{"LeadingBlankPassesOn", no, " fa_IR", "it_IT", no, "it"},
                      LangCase{"LeadingUnderscore", no, no, "_IR", no, ""},
                      LangCase{"NonAsciiCapital", no, no, "\u00c9.UTF-8", no, "\u00e9"},
                      LangCase{"LanguageNotRead", no, no, no, "fa", ""},
                      LangCase{"NotUtf8PassesOn", "\xff\xfe", no, "fa", no, "fa"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrustedHost, OnlyLowerCaseHttpAddressesGiveAHost) {
  EXPECT_EQ(trusted_host_of("https://APP.velto.example:8443/x"), "app.velto.example");
  EXPECT_EQ(trusted_host_of("http://app.velto.example/"), "app.velto.example");
  EXPECT_EQ(trusted_host_of("HTTPS://app.velto.example/"), std::nullopt);
  EXPECT_EQ(trusted_host_of("https://[bad"), std::nullopt);
  EXPECT_EQ(trusted_host_of("htt"), std::nullopt);
}

TEST(MainWindowOptions, OpensMaximisedWithThePreludeOfTheStartAddress) {
  const SetupInput input{"Title", "https://app.velto.example/app/gorvane?x=\"1\""};
  const framekit::RemoteAddress session{"https://app.velto.example/api/sso/session?ticket=t"};
  const auto options = main_window_options(input, &session, "fa");
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.title, "Title");
  ASSERT_TRUE(std::holds_alternative<framekit::RemoteAddress>(options.open));
  EXPECT_EQ(std::get<framekit::RemoteAddress>(options.open).href, session.href);
  EXPECT_EQ(options.inner_size.width, 1280);
  EXPECT_EQ(options.inner_size.height, 800);
  ASSERT_TRUE(options.min_inner_size.has_value());
  EXPECT_EQ(options.min_inner_size->width, 480);
  EXPECT_EQ(options.min_inner_size->height, 360);
  EXPECT_TRUE(options.maximized);
  EXPECT_TRUE(options.visible);
  EXPECT_TRUE(options.initialization_script.starts_with(
      "window.__VT_PANEL_URL=\"https://app.velto.example/app/gorvane?x=\\\"1\\\"\";\n"
      "window.__VT_BOOT_LANG=\"fa\";\n"));

  const auto local = main_window_options(input, nullptr, "");
  ASSERT_TRUE(std::holds_alternative<framekit::LocalPage>(local.open));
  EXPECT_EQ(std::get<framekit::LocalPage>(local.open).path, "index.html");
}

// A type derived from user media, as a later engine might hand over, keeps its kind.
GType derived_user_media_type() {
  static const GType type = g_type_register_static_simple(
      webkit_user_media_permission_request_get_type(), "VeltoTestDerivedUserMediaRequest",
      sizeof(WebKitUserMediaPermissionRequestClass), nullptr,
      sizeof(WebKitUserMediaPermissionRequest), nullptr, GTypeFlags(0));
  return type;
}

TEST(PermissionKind, MapsTheEngineRequestTypes) {
  const struct {
    const char* name;
    GType type;
    PermissionKind kind;
  } cases[] = {
      {"camera and microphone", webkit_user_media_permission_request_get_type(),
       PermissionKind::user_media},
      {"derived from camera and microphone", derived_user_media_type(),
       PermissionKind::user_media},
      {"location", webkit_geolocation_permission_request_get_type(), PermissionKind::location},
      // Listing the devices is not using them.
      {"media device information", webkit_device_info_permission_request_get_type(),
       PermissionKind::other},
      {"notifications", webkit_notification_permission_request_get_type(), PermissionKind::other},
      {"pointer lock", webkit_pointer_lock_permission_request_get_type(), PermissionKind::other},
      {"clipboard", webkit_clipboard_permission_request_get_type(), PermissionKind::other},
      {"media keys", webkit_media_key_system_permission_request_get_type(), PermissionKind::other},
      {"website data", webkit_website_data_access_permission_request_get_type(),
       PermissionKind::other},
      {"media plugins", webkit_install_missing_media_plugins_permission_request_get_type(),
       PermissionKind::other},
      {"a plain object", G_TYPE_OBJECT, PermissionKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(permission_kind_of(c.type), c.kind) << c.name;
}

TEST(PermissionAllowed, DecidesByKindAndHostOnly) {
  using K = PermissionKind;
  const std::optional<std::string> trusted = "app.velto.example";
  struct Case {
    const char* name;
    K kind;
    std::optional<std::string_view> page;
    std::optional<std::string> trusted;
    bool allowed;
  } cases[] = {
      {"camera on host", K::user_media, "https://app.velto.example/app/gorvane", trusted, true},
      {"location on host", K::location, "https://app.velto.example/", trusted, true},
      {"notifications on host", K::other, "https://app.velto.example/", trusted, false},
      {"plain http, other port", K::user_media, "http://app.velto.example:8080/", trusted, true},
      {"capital host", K::location, "https://APP.Velto.Example/", trusted, true},
      {"subdomain", K::location, "https://x.app.velto.example/", trusted, false},
      {"suffix of host", K::location, "https://velto.example/", trusted, false},
      {"look-alike", K::location, "https://app.velto.example.evil.com/", trusted, false},
      {"no address yet", K::location, std::nullopt, trusted, false},
      {"blank page", K::location, "about:blank", trusted, false},
      {"unparsable", K::location, "https://[x", trusted, false},
      {"no trusted host", K::user_media, "https://app.velto.example/", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permission_allowed(c.kind, c.page, c.trusted), c.allowed) << c.name;
  }
}

}  // namespace
}  // namespace velto
