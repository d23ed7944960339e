#include "page_script.hpp"

#include <gtest/gtest.h>

#include "context/settings.hpp"

namespace velto {
namespace {

TEST(QuoteScriptString, EscapesByTheFirstMatchingRule) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain text's ok", R"("plain text's ok")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {std::string("\0", 1), R"("\0")"},
      {"\t\n\r", R"("\t\n\r")"},
      {"\x01", R"("\u{1}")"},
      {"\x7f", R"("\u{7f}")"},
      {"\u00a0", R"("\u{a0}")"},
      {"\u200b", R"("\u{200b}")"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"\ue000", R"("\u{e000}")"},        // private use
      {"\U000e0100", R"("\u{e0100}")"},   // a variation selector: Grapheme_Extend
      {"e\u0301", R"("e\u{301}")"},       // combining acute accent
      {"\U0010fffe", R"("\u{10fffe}")"},  // unassigned
      {"\u0648\u0644\u062a\u0648 \u06af", "\"\u0648\u0644\u062a\u0648 \u06af\""},
      {"\u200c", R"("\u{200c}")"},  // ZWNJ, common in Persian, is a format character
      // NUL before a digit must not become an octal escape.
      {std::string("\0"
                   "1",
                   2),
       R"("\u{0}1")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_script_string(c.in), c.out) << c.in;
}

TEST(PanelPrelude, MainFormCarriesAddressAsTypedAndLanguage) {
  EXPECT_EQ(panel_prelude_main("https://h/a\"b\\c", "fa"),
            "window.__VT_PANEL_URL=\"https://h/a\\\"b\\\\c\";\n"
            "window.__VT_BOOT_LANG=\"fa\";\n");
  EXPECT_EQ(panel_prelude_main("https://h/", ""),
            "window.__VT_PANEL_URL=\"https://h/\";\nwindow.__VT_BOOT_LANG=\"\";\n");
}

TEST(PanelPrelude, SecondaryFormHasOnlyTheAddress) {
  EXPECT_EQ(panel_prelude_secondary("https://h/app/x?y=1"),
            "window.__VT_PANEL_URL=\"https://h/app/x?y=1\";\n");
}

TEST(PanelPrelude, PageScriptFollowsDirectly) {
  const std::string prelude = panel_prelude_secondary("x");
  const std::string script = initialization_script(prelude);
  ASSERT_TRUE(script.starts_with(prelude));
  EXPECT_EQ(script.substr(prelude.size()), page_script());
}

TEST(PageScript, CarriesTheEcosystemDomainQuotedAndNoPlaceholder) {
  const std::string_view script = page_script();
  const std::string assignment =
      "var ECOSYSTEM_DOMAIN = " + quote_script_string(settings::ecosystem_domain) + ";";
  EXPECT_NE(script.find(assignment), std::string_view::npos);
  EXPECT_EQ(script.find("@VELTO_ECOSYSTEM_DOMAIN@"), std::string_view::npos);
  EXPECT_EQ(script.find("@VELTO_"), std::string_view::npos);
  // The bridge trusts the domain through this one variable.
  EXPECT_NE(script.find("h === ECOSYSTEM_DOMAIN"), std::string_view::npos);
}

}  // namespace
}  // namespace velto
