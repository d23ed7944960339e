#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/env.hpp"

namespace platform {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" fa ", "fa"},
      {"a b", "a b"},
      {"\u0085\u00a0\u1680x\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "x"},
      // Zero-width space and the BOM are not White_Space.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
      {"\u00a0 \u00a0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(IsUtf8, RejectsMalformedSequences) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("plain"));
  EXPECT_TRUE(is_utf8("\u0648\u0644\u062a\u0648 \U0001f600"));
  EXPECT_FALSE(is_utf8("\xff"));
  EXPECT_FALSE(is_utf8("a\xc3"));             // cut short
  EXPECT_FALSE(is_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_TRUE(is_utf8(std::string_view("a\0b", 3)));
}

TEST(FullLower, UsesTheFullMappingInNoLocale) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"EN_us", "en_us"},
      {"\u00c9", "\u00e9"},  // two bytes each way
      // One capital that lower-cases to two code points, not the simple mapping's one.
      {"\u0130", "i\u0307"},
      // The final sigma takes its final form; Turkish and Lithuanian rules do not apply.
      {"\u039f\u03a3\u039f\u03a3", "\u03bf\u03c3\u03bf\u03c2"},
      {"I", "i"},
      {"\u1e9e", "\u00df"},
      {"\u0641\u0627 1-", "\u0641\u0627 1-"},
      {"A\xff"
       "B",
       "a\ufffdb"},
  };
  for (const auto& c : cases) EXPECT_EQ(full_lower(c.in), c.out) << c.in;
}

TEST(Env, TextAndRawReadsDifferOnEmptyAndInvalidValues) {
  setenv("VELTO_TEST_VAR", "", 1);
  EXPECT_EQ(env_var_os("VELTO_TEST_VAR"), "");
  EXPECT_EQ(env_var("VELTO_TEST_VAR"), "");
  setenv("VELTO_TEST_VAR", "\xfe", 1);
  EXPECT_EQ(env_var_os("VELTO_TEST_VAR"), "\xfe");
  EXPECT_EQ(env_var("VELTO_TEST_VAR"), std::nullopt);
  unsetenv("VELTO_TEST_VAR");
  EXPECT_EQ(env_var_os("VELTO_TEST_VAR"), std::nullopt);
}

TEST(Env, TempDirFallsBackToTmp) {
  const auto saved = env_var_os("TMPDIR");
  unsetenv("TMPDIR");
  EXPECT_EQ(env_temp_dir(), "/tmp");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(env_temp_dir(), "/tmp");
  setenv("TMPDIR", "/var/x", 1);
  EXPECT_EQ(env_temp_dir(), "/var/x");
  if (saved)
    setenv("TMPDIR", saved->c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace platform
