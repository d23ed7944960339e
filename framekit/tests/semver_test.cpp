/*
 * Checks SemVer parsing, printing and ordering. The accepting and ordering cases turn text into
 * versions through the `v` helper, which fails the test when a text is refused; the refusal case
 * calls the parser directly, because there a failed parse is the wanted result.
 */
#include "framekit/semver.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace framekit {
namespace {

SemVer v(const char* text) {
  auto parsed = SemVer::parse(text);
  // The message is built when the check fails and not otherwise, so error() is read just where
  // there is one.
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().what;
  return parsed.value_or(SemVer{});
}

TEST(SemVerTest, ParsesEveryPart) {
  const SemVer plain = v("1.0.0");
  EXPECT_EQ(plain.major, 1u);
  EXPECT_EQ(plain.minor, 0u);
  EXPECT_EQ(plain.patch, 0u);
  EXPECT_TRUE(plain.pre_release.empty());
  EXPECT_TRUE(plain.build.empty());

  const SemVer full = v("10.20.30-rc.1-x+build.007-a");
  EXPECT_EQ(full.major, 10u);
  EXPECT_EQ(full.minor, 20u);
  EXPECT_EQ(full.patch, 30u);
  EXPECT_EQ(full.pre_release, "rc.1-x");
  EXPECT_EQ(full.build, "build.007-a");
  EXPECT_EQ(full.to_string(), "10.20.30-rc.1-x+build.007-a");

  // 2^64 - 1; the refusal list below holds one more, which must not wrap to 0.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(SemVerTest, RefusesWhatTheRulesRefuse) {
  for (const char* text : {"",           "1",
                           "1.0",        "1.0.0.0",
                           "v1.0.0",     " 1.0.0",
                           "1.0.0 ",     "01.0.0",
                           "1.00.0",     "1.0.01",
                           "1..0",       "1.0.",
                           "-1.0.0",     "1.0.0-",
                           "1.0.0+",     "1.0.0-alpha..1",
                           "1.0.0-01",   "1.0.0-al_pha",
                           "1.0.0+b..1", "1.0.0+b!",
                           "a.b.c",      "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text)) << '"' << text << '"';
  }
}

TEST(SemVerTest, OrdersByPrecedence) {
  // Each strictly below the next.
  const std::vector<const char*> chain = {
      "0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.1",        "1.1.0",         "1.10.0",
      "2.0.0-0",    "2.0.0"};
  // Numeric identifiers compare as numbers: beta.2 is below beta.11, where text order would
  // reverse them.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(v(chain[i + 1]), v(chain[i])) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVerTest, BuildPartIsEquivalentButNotEqual) {
  // The ordering ignores the build part and == does not, so equivalent versions can be unequal.
  EXPECT_EQ(v("1.0.0+a") <=> v("1.0.0+b"), std::weak_ordering::equivalent);
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("1.0.0"), v("1.0.0"));
  EXPECT_NE(v("1.0.0"), v("1.0.0-alpha"));
}

}  // namespace
}  // namespace framekit
