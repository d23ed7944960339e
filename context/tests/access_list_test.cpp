#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/settings.hpp"
#include "framekit/access.hpp"

namespace velto {
namespace {

using framekit::CallerOrigin;

// Byte order, as the access list holds them.
const std::vector<std::string> kExpectedKeys = {
    "plugin:app|bundle_type",
    "plugin:app|framekit_version",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    "tirp_devtools",
    "tirp_private_window",
    "tirp_set_options",
    "tts_available",
    "tts_speak",
    "tts_stop",
    "velto_app_ready",
    "velto_gate_open",
    "velto_gate_show",
    "velto_open_app_window",
    "velto_open_window",
    "velto_signin_forget",
    "velto_signin_forget_here",
    "velto_signin_mint",
    "velto_signin_share",
    "velto_signin_state",
    "velto_update_begin",
    "velto_update_chunk",
    "velto_update_install",
    "velto_window_ctl",
};

// One context for the whole suite, built as the program builds it.
class AccessListTest : public ::testing::Test {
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

  static const framekit::AccessAuthority& authority() { return context_->authority; }

  static bool allowed(std::string_view key, std::string_view window, const CallerOrigin& from,
                      std::string_view webview = "") {
    return !framekit::check_access(authority(), key, window, webview.empty() ? window : webview,
                                   from)
                .empty();
  }

  static framekit::AppContext* context_;
};

framekit::AppContext* AccessListTest::context_ = nullptr;

std::string https(std::string_view host_and_rest) {
  return "https://" + std::string(host_and_rest);
}

TEST_F(AccessListTest, HoldsExactlyTheGrantedKeys) {
  std::vector<std::string> keys;
  for (const auto& [key, entries] : authority().allowed) keys.push_back(key);
  EXPECT_EQ(keys.size(), 112u);
  EXPECT_EQ(keys, kExpectedKeys);
}

TEST_F(AccessListTest, EveryKeyHasTheSameFourEntriesWithThreeLabels) {
  const std::vector<std::string> origins = {std::string(settings::signin_base_url),
                                            https(settings::secondary_ecosystem_host),
                                            "https://*." + std::string(settings::ecosystem_domain)};
  ASSERT_EQ(origins[0], https(settings::app_host));
  for (const auto& [key, entries] : authority().allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].caller.is_local());
    for (std::size_t i = 1; i < 4; ++i) {
      ASSERT_NE(entries[i].caller.remote_pattern(), nullptr);
      EXPECT_EQ(entries[i].caller.remote_pattern()->text(), origins[i - 1]);
    }
    for (const auto& entry : entries) {
      std::vector<std::string> labels;
      for (const auto& p : entry.windows) labels.push_back(p.text());
      EXPECT_EQ(labels, (std::vector<std::string>{"main", "velto-battle-*", "private-*"}));
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_FALSE(entry.scope_id);
    }
  }
  EXPECT_TRUE(authority().denied.empty());
  EXPECT_TRUE(authority().command_scopes.empty());
  EXPECT_TRUE(authority().global_scopes.empty());
  EXPECT_TRUE(authority().has_app_manifest);
}

TEST_F(AccessListTest, MainWindowMayCallEveryKeyFromEveryOwnOrigin) {
  const std::vector<CallerOrigin> origins = {
      CallerOrigin::local(),
      CallerOrigin::remote(https(settings::app_host) + "/app/gorvane?standalone=1&sv=1.0.0.2"),
      CallerOrigin::remote(https(settings::secondary_ecosystem_host) + "/any/page"),
      CallerOrigin::remote("https://a.b." + std::string(settings::ecosystem_domain) + "/"),
  };
  for (const auto& key : kExpectedKeys) {
    for (const auto& origin : origins) {
      EXPECT_TRUE(allowed(key, "main", origin)) << key << " from " << origin.address();
    }
  }
}

// Splits "host[:port]" so that look-alike hosts keep the real port.
std::pair<std::string, std::string> host_and_port(std::string_view host) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.ends_with(']')) return {std::string(host), ""};
  return {std::string(host.substr(0, colon)), std::string(host.substr(colon))};
}

TEST_F(AccessListTest, OriginDecisions) {
  const std::string domain(settings::ecosystem_domain);
  const auto [app_name, app_port] = host_and_port(settings::app_host);
  const auto [secondary_name, secondary_port] = host_and_port(settings::secondary_ecosystem_host);
  // A port that neither named host uses.
  std::string other_port = ":1";
  while (other_port == app_port || other_port == secondary_port) other_port += "1";
  // The bare domain is reachable only when it is itself one of the named hosts.
  const bool bare_is_named =
      domain == settings::app_host || domain == settings::secondary_ecosystem_host;

  struct Row {
    std::string address;
    bool allowed;
  };
  const Row rows[] = {
      {https(settings::app_host) + "/", true},
      {https(settings::secondary_ecosystem_host) + "/", true},
      {"https://deep.er." + domain + "/x?y#z", true},
      {"https://" + domain + "/", bare_is_named},
      {"http://" + std::string(settings::app_host) + "/", false},
      {"http://" + std::string(settings::secondary_ecosystem_host) + "/", false},
      {"http://a." + domain + "/", false},
      {"https://evil.invalid/", false},
      {"https://" + app_name + other_port + "/", false},
      {"https://" + secondary_name + other_port + "/", false},
      {"https://" + app_name + ".evil.invalid" + app_port + "/", false},
      {"https://evil" + domain + "/", false},
      {"https://" + domain + ".evil/", false},
      {"https://" + std::string(settings::app_host) + "@evil.invalid/", false},
      {"null", false},
      {"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(allowed("velto_window_ctl", "main", CallerOrigin::remote(row.address)), row.allowed)
        << row.address;
  }
}

TEST_F(AccessListTest, WindowLabelDecisions) {
  const auto app = CallerOrigin::remote(https(settings::app_host) + "/");
  struct Row {
    const char* label;
    bool allowed;
  };
  for (const Row row :
       {Row{"main", true}, Row{"Main", false}, Row{"main2", false}, Row{"velto-battle-", true},
        Row{"velto-battle-7", true}, Row{"velto-game", false}, Row{"private-x", true},
        Row{"private", false}, Row{"", false}}) {
    EXPECT_EQ(allowed("plugin:window|title", row.label, app), row.allowed) << row.label;
    EXPECT_EQ(allowed("tts_speak", row.label, CallerOrigin::local()), row.allowed) << row.label;
  }
  // No entry names web-view labels, so a matching web-view label alone opens nothing.
  EXPECT_FALSE(allowed("velto_window_ctl", "velto-game", app, "main"));
}

TEST_F(AccessListTest, KeysOutsideTheListAreRefused) {
  const auto app = CallerOrigin::remote(https(settings::app_host) + "/");
  for (const char* key :
       {"plugin:window|set_size", "plugin:webview|create_webview", "plugin:app|app_hide",
        "plugin:window|close", "velto_window_ctl ", "VELTO_WINDOW_CTL", "window|title", ""}) {
    EXPECT_FALSE(allowed(key, "main", app)) << '"' << key << '"';
  }
  EXPECT_TRUE(allowed("velto_window_ctl", "main", app));
  // Allowed here; that no handler answers it is the router's business.
  EXPECT_TRUE(allowed("tirp_devtools", "main", app));
}

}  // namespace
}  // namespace velto
