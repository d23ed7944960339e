#include "framekit/label_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace framekit {
namespace {

struct LabelCase {
  const char* pattern;
  std::string label;
  bool matches;
};

class LabelPatternTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelPatternTest, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(WindowLabelPattern(c.pattern).matches(c.label), c.matches)
      << "pattern \"" << c.pattern << "\" label \"" << c.label << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelPatternTest,
    ::testing::Values(
        // Literal patterns are exact and case-sensitive.
        LabelCase{"main", "main", true}, LabelCase{"main", "Main", false},
        LabelCase{"main", "mains", false}, LabelCase{"main", "amain", false},
        LabelCase{"main", "", false}, LabelCase{"", "", true}, LabelCase{"", "a", false},
        // A trailing star takes any run, the empty one included.
        LabelCase{"velto-battle-*", "velto-battle-", true},
        LabelCase{"velto-battle-*", "velto-battle-7", true},
        LabelCase{"velto-battle-*", "velto-game", false},
        LabelCase{"velto-battle-*", "xvelto-battle-1", false},
        LabelCase{"private-*", "private-x", true}, LabelCase{"private-*", "Private-x", false},
        LabelCase{"private-*", "private", false},
        // Leading, inner and repeated stars.
        LabelCase{"*", "", true}, LabelCase{"*", "any label", true}, LabelCase{"**", "", true},
        LabelCase{"*-main", "x-main", true}, LabelCase{"*-main", "x-mainx", false},
        LabelCase{"a*b*c", "abc", true}, LabelCase{"a*b*c", "aXbYc", true},
        LabelCase{"a*b*c", "acb", false}, LabelCase{"a*b*c", "abcb", false},
        LabelCase{"*a*a*", "aa", true}, LabelCase{"*a*a*", "a", false},
        // Prefix and suffix may not share characters.
        LabelCase{"ab*ba", "aba", false}, LabelCase{"ab*ba", "abba", true},
        // Glob syntax other than the star is literal.
        LabelCase{"a?c", "abc", false}, LabelCase{"a?c", "a?c", true},
        LabelCase{"[m]ain", "main", false}, LabelCase{"[m]ain", "[m]ain", true}));

TEST(LabelPatternTest, ManyStarsAgainstALongLabelFinishAtOnce) {
  // A backtracking matcher takes exponential time on this pair.
  const WindowLabelPattern pattern("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(pattern.matches(std::string(20000, 'a')));
  EXPECT_TRUE(pattern.matches(std::string(20000, 'a') + "b"));
}

TEST(LabelPatternTest, KeepsItsText) {
  EXPECT_EQ(WindowLabelPattern("velto-battle-*").text(), "velto-battle-*");
}

}  // namespace
}  // namespace framekit
