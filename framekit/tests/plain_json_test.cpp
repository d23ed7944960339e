#include "plain_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace framekit::internal {
namespace {

using nlohmann::json;

// Whatever the quick reading accepts, the full parser reads as the same value; what it
// leaves alone goes to the full parser, which may accept or refuse it.
TEST(PlainJson, AgreesWithTheFullParserOrLeavesTheText) {
  const struct {
    std::string text;
    bool quick;
  } cases[] = {
      {R"({"data":"YWJj"})", true},
      {" \t\r\n{ \"a\" : \"1\" , \"b\":\"\" }\n", true},
      {"{}", true},
      {" { } ", true},
      {R"({"k":"x","k":"y"})", true},
      {"{\"t\":\"\xd9\x88\xd9\x84 \xf0\x9f\x98\x80\"}", true},
      {R"({"a":"x\"y"})", false},
      {R"({"a":"x\ny"})", false},
      {"{\"a\":\"x\ny\"}", false},
      {"{\"a\":\"\x01\"}", false},
      {"{\"a\":\"\xc3\"}", false},
      {"{\"a\":\"\xed\xa0\x80\"}", false},
      {"{\"a\":\"\xc0\xaf\"}", false},
      {R"({"a":1})", false},
      {R"({"a":null})", false},
      {R"({"a":["x"]})", false},
      {R"({"a":"x",})", false},
      {R"({"a":"x"} x)", false},
      {R"({"a":"x"}{})", false},
      {R"({"a" "x"})", false},
      {R"({"a":"x")", false},
      {R"({"a":"x)", false},
      {R"({,})", false},
      {R"("a")", false},
      {"", false},
      {"{\"a\":\"x\"}\v", false},
  };
  for (const auto& c : cases) {
    const auto quick = parse_plain_string_object(c.text);
    EXPECT_EQ(quick.has_value(), c.quick) << c.text;
    if (quick) {
      const json full = json::parse(c.text, nullptr, false);
      ASSERT_FALSE(full.is_discarded()) << c.text;
      EXPECT_EQ(*quick, full) << c.text;
    }
  }
}

// Long strings are scanned sixteen and then eight bytes at a time: a byte that ends the
// quick reading must be seen at every place of a block, of the word after it and of the tail.
TEST(PlainJson, SeesEveryStopInLongStrings) {
  const struct {
    std::string byte;
    bool quick;
  } stops[] = {{"\\", false},   {"\x1f", false}, {"\x7f", true}, {"\xc3\xa9", true},
               {"\xff", false}, {"\\\"", false}, {" ", true}};
  for (const auto& stop : stops) {
    for (std::size_t at = 0; at < 48; ++at) {
      std::string value(48, 'a');
      value.insert(at, stop.byte);
      const std::string text = "{\"data\":\"" + value + "\"}";
      const auto quick = parse_plain_string_object(text);
      EXPECT_EQ(quick.has_value(), stop.quick) << text;
      if (quick) {
        EXPECT_EQ((*quick)["data"], value) << text;
      }
    }
  }
}

}  // namespace
}  // namespace framekit::internal
