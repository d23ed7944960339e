#include "title.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velto {
namespace {

constexpr const char* kLocaleVars[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

struct TitleCase {
  const char* name;
  std::optional<std::string> lc_all, lc_messages, lang, language;
  bool persian;
};

// Each case starts from an environment where none of the four variables is set.
class TitleTest : public ::testing::TestWithParam<TitleCase> {
 protected:
  void SetUp() override {
    for (const char* var : kLocaleVars) unsetenv(var);
  }
  void TearDown() override { SetUp(); }
  static void set(const char* var, const std::optional<std::string>& value) {
    if (value) setenv(var, value->c_str(), 1);
  }
};

TEST_P(TitleTest, ChoosesTitleFromLocale) {
  const auto& c = GetParam();
  set("LC_ALL", c.lc_all);
  set("LC_MESSAGES", c.lc_messages);
  set("LANG", c.lang);
  set("LANGUAGE", c.language);
  EXPECT_EQ(window_title_with("English", "Persian"), c.persian ? "Persian" : "English");
}

const std::nullopt_t no = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Locales, TitleTest,
    ::testing::Values(
        TitleCase{"FaLang", no, no, "fa_IR.UTF-8", no, true},
        TitleCase{"LanguageListWins", no, no, "en_US.UTF-8", "fa:en", true},
        TitleCase{"CDotLocale", no, no, "C.UTF-8", "fa", false},
        TitleCase{"PosixLocale", "POSIX", no, no, "fa", false},
        TitleCase{"LowerPosixIsNotPosix", no, no, "posix", "fa", true},
        TitleCase{"LanguageWithoutLocale", no, no, no, "fa", false},
        TitleCase{"EmptyLcAllPassedOver", "", no, "fa_IR", no, true},
        TitleCase{"LcAllFirst", "en_US", no, "fa_IR", no, false},
        TitleCase{"LcMessagesTrimmed", no, " fa ", no, no, true},
        TitleCase{"EmptyLanguagePiecesSkipped", no, no, "en_US", " : :fa", true},
        TitleCase{"NoUsableLanguagePiece", no, no, "fa_IR", " : ", true},
        TitleCase{"LanguageOverridesLocale", no, no, "fa_IR", "en", false},
        TitleCase{"UpperFa", no, no, "FA", no, true},
        TitleCase{"FaDashIr", no, no, "fa-IR", no, true},
        TitleCase{"Pes", no, no, "pes_IR", no, true}, TitleCase{"Prs", no, no, "prs_AF", no, true},
        TitleCase{"Per", no, no, "per", no, true}, TitleCase{"Fas", no, no, "fas", no, true},
        TitleCase{"Far", no, no, "far", no, false}, TitleCase{"F", no, no, "f", no, false},
        TitleCase{"LeadingDash", no, no, "-fa", no, false},
        TitleCase{"BlankBeforeSeparator", no, no, "fa _IR", no, false},
        TitleCase{"NotUtf8Lang", no, no, "fa\xff_IR", no, false},
        TitleCase{"NoVariables", no, no, no, no, false},
        TitleCase{"UnicodeBlanksTrimmed", no, no, "\u00a0fa_IR\u3000", no, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TitleTest, BlankEnglishTitleFallsBackToPersian) {
  EXPECT_EQ(window_title_with(" \t", "Persian"), "Persian");
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(window_title_with(" \t", "Persian"), "Persian");
  setenv("LANG", "C", 1);
  EXPECT_EQ(window_title_with("\u2003", "Persian"), "Persian");
}

TEST_F(TitleTest, TitleIsReturnedAsStored) {
  EXPECT_EQ(window_title_with(" English ", "Persian"), " English ");
}

TEST(IsPersianTag, Table) {
  EXPECT_FALSE(is_persian_tag(""));
  EXPECT_FALSE(is_persian_tag(" \t "));
  EXPECT_TRUE(is_persian_tag("  fa-IR  "));
  EXPECT_TRUE(is_persian_tag("fa@latin"));
  EXPECT_TRUE(is_persian_tag("Fa.UTF-8"));
  EXPECT_FALSE(is_persian_tag("_fa"));
  EXPECT_FALSE(is_persian_tag("fa\u0301"));  // a combining mark makes another language part
  EXPECT_FALSE(is_persian_tag("fr"));
}

}  // namespace
}  // namespace velto
