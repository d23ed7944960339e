#include "framekit/origin_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace framekit {
namespace {

struct OriginCase {
  const char* pattern;
  const char* address;
  bool matches;
};

void PrintTo(const OriginCase& c, std::ostream* os) {
  *os << "\"" << c.pattern << "\" vs \"" << c.address << "\"";
}

class OriginPatternTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginPatternTest, Matches) {
  const auto& c = GetParam();
  const auto pattern = RemoteOriginPattern::compile(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error().what;
  EXPECT_EQ(pattern->matches(std::string_view(c.address)), c.matches);
}

constexpr const char* kApp = "https://app.velto.example";
constexpr const char* kAny = "https://*.velto.example";

INSTANTIATE_TEST_SUITE_P(
    ExactHost, OriginPatternTest,
    ::testing::Values(OriginCase{kApp, "https://app.velto.example", true},
                      OriginCase{kApp, "https://app.velto.example/", true},
                      OriginCase{kApp, "https://app.velto.example/app/gorvane?standalone=1#top",
                                 true},
                      OriginCase{kApp, "https://app.velto.example:443/", true},
                      OriginCase{kApp, "https://app.velto.example:8443/", false},
                      OriginCase{kApp, "http://app.velto.example/", false},
                      OriginCase{kApp, "wss://app.velto.example/", false},
                      OriginCase{kApp, "https://sub.app.velto.example/", false},
                      OriginCase{kApp, "https://velto.example/", false},
                      OriginCase{kApp, "https://app.velto.example.evil.com/", false},
                      OriginCase{kApp, "https://app.velto.example./", false},
                      // Credentials do not change the host; a host hidden in them is not the host.
                      OriginCase{kApp, "https://user:secret@app.velto.example/", true},
                      OriginCase{kApp, "https://app.velto.example@evil.invalid/", false},
                      OriginCase{kApp, "https://evil.invalid/?https://app.velto.example", false}));

INSTANTIATE_TEST_SUITE_P(
    ParserNormalises, OriginPatternTest,
    ::testing::Values(OriginCase{kApp, "HTTPS://APP.Velto.EXAMPLE/", true},
                      OriginCase{kApp, "https://app%2Evelto.example/", true},
                      OriginCase{kApp, "https://app\xEF\xBC\x8Evelto.example/", true},  // U+FF0E
                      OriginCase{kAny,
                                 "https://B\xC3\xBC"
                                 "cher.velto.example/",
                                 true},
                      OriginCase{kAny, "https://xn--bcher-kva.velto.example/", true},
                      OriginCase{"https://*.Velto.EXAMPLE", "https://a.velto.example/", true},
                      OriginCase{"https://app.velto.example:443", "https://app.velto.example/",
                                 true},
                      OriginCase{"https://[::1]:8443", "https://[0:0::1]:8443/", true}));

INSTANTIATE_TEST_SUITE_P(
    AnySubdomain, OriginPatternTest,
    ::testing::Values(OriginCase{kAny, "https://a.velto.example/", true},
                      OriginCase{kAny, "https://a.b.velto.example/x?y#z", true},
                      OriginCase{kAny, "https://velto.example/", false},
                      OriginCase{kAny, "https://.velto.example/", false},
                      OriginCase{kAny, "https://evilvelto.example/", false},
                      OriginCase{kAny, "https://velto.example.evil/", false},
                      OriginCase{kAny, "https://a.velto.example.evil.com/", false},
                      OriginCase{kAny, "http://a.velto.example/", false},
                      OriginCase{kAny, "https://a.velto.example:8443/", false}));

INSTANTIATE_TEST_SUITE_P(
    ExplicitPort, OriginPatternTest,
    ::testing::Values(OriginCase{"https://localhost:8443", "https://localhost:8443/app", true},
                      OriginCase{"https://localhost:8443", "https://localhost/", false},
                      OriginCase{"https://localhost:8443", "https://localhost:443/", false},
                      OriginCase{"https://localhost:8443", "https://localhost:8444/", false},
                      OriginCase{"https://app.velto.example/*",
                                 "https://app.velto.example/deep/path", true}));

INSTANTIATE_TEST_SUITE_P(
    UnparsableAddress, OriginPatternTest,
    ::testing::Values(OriginCase{kApp, "", false}, OriginCase{kApp, "null", false},
                      OriginCase{kApp, "app.velto.example", false},
                      OriginCase{kApp, "https://", false},
                      OriginCase{kApp, "https://app.velto.example:99999/", false},
                      OriginCase{kAny, "https://a b.velto.example/", false}));

class OriginPatternRefusedTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OriginPatternRefusedTest, DoesNotCompile) {
  EXPECT_FALSE(RemoteOriginPattern::compile(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginPatternRefusedTest,
    ::testing::Values("app.velto.example", "://app.velto.example", "1https://app.velto.example",
                      "https://", "https:///app.velto.example", "https://user@app.velto.example",
                      "https://app.velto.example:", "https://app.velto.example:x",
                      "https://app.velto.example:99999", "https://app.velto.example:(\\d+)",
                      "https://*", "https://a*.velto.example", "https://*.*.velto.example",
                      "https://app.*.example", "https://exa mple.com",
                      "https://app.velto.example/app", "https://app.velto.example?x=1",
                      "https://app.velto.example#top"));

TEST(OriginPatternTextTest, KeepsTheTextItWasCompiledFrom) {
  const auto pattern = RemoteOriginPattern::compile("https://*.Velto.Example");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->text(), "https://*.Velto.Example");
}

}  // namespace
}  // namespace framekit
