// The next-path cleaner, the percent-encoder and the session address.
//
// Addresses are compared with EXPECT_TRUE(a == b) and named cases, so that no
// failure message shows one.
#include "shared_signin/next_url.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "shared_signin/net.hpp"

namespace velto::signin {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }
std::string case_name(const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

class NextSanitizeTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(NextSanitizeTest, KeepsOnlyAPathOnTheOwnHost) {
  EXPECT_TRUE(sanitize_next(GetParam().input) == GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    NextSanitize, NextSanitizeTest,
    ::testing::Values(
        TextCase{"SchemeHostPathQuery", "x://h/app?a", "/app?a"},
        TextCase{"SchemeHostOnly", "x://h", "/"},
        TextCase{"DoubleSlashAfterHost", "x://h//x", "/x"},
        TextCase{"ProtocolRelative", "//x/y", "/x/y"}, TextCase{"TripleSlash", "///a", "/a"},
        TextCase{"OnlySlashes", "////", "/"}, TextCase{"BlanksAround", "  /a \t\n", "/a"},
        // U+00A0 and U+3000 are White_Space too; a blank inside stays.
        TextCase{"UnicodeWhiteSpaceAround", "\xC2\xA0/a b\xE3\x80\x80", "/a b"},
        TextCase{"QueryOnly", "?q", "/?q"}, TextCase{"FragmentOnly", "#f", "/#f"},
        TextCase{"QueryBeforeSlash", "a?b/c", "/?b/c"},
        TextCase{"FragmentBeforeSlash", "a#b/c", "/#b/c"}, TextCase{"RelativePath", "a/b", "/b"},
        TextCase{"Word", "page", "/"}, TextCase{"Empty", "", "/"}, TextCase{"Blanks", "   ", "/"},
        TextCase{"OnlyFirstSchemeCounts", "x://y://z/w", "/z/w"},
        TextCase{"SchemeMarkerInQuery", "/p?r=x://y/z", "/z"},
        TextCase{"HttpsStartAddress",
                 "https://app.velto.example/app/gorvane?standalone=1&sv=1.0.0.2",
                 "/app/gorvane?standalone=1&sv=1.0.0.2"},
        TextCase{"PortAndUserInfo", "https://u:p@h:8443//evil.example/x#f", "/evil.example/x#f"},
        TextCase{"BackslashInHost", "x://h\\evil/p", "/p"},
        // A browser reads a backslash as a slash and drops tabs and line breaks, so
        // none of these may stand among the leading slashes.
        TextCase{"LeadingBackslash", "https://app.velto.example/\\evil.example/x",
                 "/evil.example/x"},
        TextCase{"SlashBackslashMix", "/\\/\\evil.example", "/evil.example"},
        TextCase{"TabBetweenSlashes", "/\t/evil.example", "/evil.example"},
        TextCase{"LineBreakBetweenSlashes", "x://h/\r\n/evil.example?a", "/evil.example?a"},
        TextCase{"BackslashInsideThePathStays", "/a\\b", "/a\\b"}),
    case_name);

class NextPercentTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(NextPercentTest, EncodesEveryByteButTheUnreserved) {
  EXPECT_EQ(percent_encode_component(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(NextPercent, NextPercentTest,
                         ::testing::Values(TextCase{"Unreserved", "abc-._~XYZ09", "abc-._~XYZ09"},
                                           TextCase{"PlusSlashEquals", "+/=", "%2B%2F%3D"},
                                           TextCase{"Blank", " ", "%20"},
                                           TextCase{"TwoByteCharacter", "\xC3\xA9", "%C3%A9"},
                                           TextCase{"Delimiters", "?&#%:@!*'()",
                                                    "%3F%26%23%25%3A%40%21%2A%27%28%29"},
                                           TextCase{"ControlAndHighBytes",
                                                    std::string("\0\n\x7F\xFF", 4), "%00%0A%7F%FF"},
                                           TextCase{"Empty", "", ""}),
                         case_name);

TEST(NextSessionUrl, CarriesTicketAndNextPathEncodedOnTheClientsBase) {
  const std::string next =
      sanitize_next("https://app.velto.example/app/gorvane?standalone=1&sv=1.0.0.2");
  const std::string expected =
      "https://app.velto.example/api/sso/session?ticket=t%2B%2F%3D%20%C3%A9"
      "&next=%2Fapp%2Fgorvane%3Fstandalone%3D1%26sv%3D1.0.0.2";
  // The base as the client holds it, in the parser's form.
  const auto url =
      session_url(signin_http_client("https://APP.velto.example"), "t+/= \xC3\xA9", next);
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(*url == expected);
}

// A client that refused its base has no address to give; a relative one would resolve
// against whatever page the window shows.
TEST(NextSessionUrl, NoneWithoutABase) {
  for (const char* base : {"", "http://app.velto.example", "https://app.velto.example/x"}) {
    EXPECT_EQ(session_url(signin_http_client(base), "0123456789abcdef", "/"), std::nullopt) << base;
  }
}

}  // namespace
}  // namespace velto::signin
