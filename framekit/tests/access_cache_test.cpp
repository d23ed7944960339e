#include "access_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access_patterns.hpp"

namespace framekit::internal {
namespace {

using test::labels;
using test::origin;

constexpr const char* kApp = "https://app.velto.example";
constexpr const char* kGame = "https://game.velto.example";
constexpr const char* kLocal = "framekit://localhost";

struct Case {
  const char* command;
  const char* label;
  const char* origin;
  bool allowed;
};

// Neighbouring cases differ in one of the three parts only, so a decision kept under too
// coarse a key, or under parts run together, answers one of them wrongly.
const Case kCases[] = {
    {"plugin:app|version", "main", kApp, true},
    {"plugin:app|version", "main", kGame, false},
    {"plugin:app|version", "main", kLocal, true},
    {"plugin:app|version", "other", kApp, false},
    {"plugin:app|version", "other", kLocal, false},
    {"plugin:app|versio", "nmain", kApp, false},
    {"plugin:app|versionm", "ain", kApp, false},
    {"plugin:app|version", "mai", "nhttps://app.velto.example", false},
    {"plugin:app|name", "main", kApp, false},
    {"plugin:window|title", "panel-1", kGame, true},
    {"plugin:window|title", "panel-1", kApp, true},
    {"plugin:window|title", "panel-1", "https://velto.example", false},
    {"plugin:window|title", "panel-1", "http://game.velto.example", false},
    {"plugin:window|title", "panel-1", "https://game.velto.example:8443", false},
    {"plugin:window|title", "panel-", kGame, true},
    {"plugin:window|title", "main", kGame, false},
    // Denied for this one origin, whatever the labels say.
    {"plugin:window|close", "main", kApp, false},
    {"plugin:window|close", "main", kLocal, true},
    {"plugin:window|close", "main", kGame, true},
    {"plugin:window|close", "main", "null", false},
    {"plugin:window|close", "main", "", false},
    {"plugin:window|close", "main", "framekit://localhost/", false},
};

// Grants and one denial that the cases above tell apart.
class AccessDecisionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& version = authority_.allowed["plugin:app|version"];
    version.push_back({CallerContext::local(), labels({"main"}), {}, std::nullopt});
    version.push_back({CallerContext::remote(origin(kApp)), labels({"main"}), {}, std::nullopt});
    authority_.allowed["plugin:window|title"].push_back(
        {CallerContext::remote(origin("https://*.velto.example")),
         {},
         labels({"panel-*"}),
         std::nullopt});
    auto& close = authority_.allowed["plugin:window|close"];
    close.push_back({CallerContext::local(), labels({"*"}), {}, std::nullopt});
    close.push_back({CallerContext::remote(origin("https://*.velto.example")),
                     labels({"*"}),
                     {},
                     std::nullopt});
    authority_.denied["plugin:window|close"].push_back(
        {CallerContext::remote(origin(kApp)), labels({"nothing-matches-this"}), {}, std::nullopt});
  }

  // The check as the channel made it before there was a cache.
  bool uncached(const Case& c) const {
    const std::string_view from = c.origin;
    const auto caller = from == kLocal ? CallerOrigin::local() : CallerOrigin::remote(from);
    return !check_access(authority_, c.command, c.label, c.label, caller).empty();
  }

  AccessAuthority authority_;
};

TEST_F(AccessDecisionCacheTest, DecidesAsTheUncachedCheckWhileFillingAndAfterBeingFull) {
  // Capacities below, at and above the table's size: the small ones fill and forget
  // several times in each pass.
  for (const std::size_t capacity :
       {std::size_t{1}, std::size_t{3}, std::size_t{22}, AccessDecisionCache::kDefaultCapacity}) {
    AccessDecisionCache cache(capacity);
    for (int pass = 0; pass < 3; ++pass) {
      for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "capacity " << capacity << ", pass " << pass << ": "
                                          << c.command << " / " << c.label << " / " << c.origin);
        ASSERT_EQ(uncached(c), c.allowed);
        EXPECT_EQ(cache.allowed(authority_, c.command, c.label, c.origin), c.allowed);
        EXPECT_LE(cache.size(), capacity);
      }
    }
  }
}

TEST_F(AccessDecisionCacheTest, ARefusalStaysARefusalAsPagesFloodTheCache) {
  AccessDecisionCache cache(8);
  const Case refused{"plugin:window|close", "main", kApp, false};
  const Case granted{"plugin:window|close", "main", kGame, true};
  ASSERT_FALSE(cache.allowed(authority_, refused.command, refused.label, refused.origin));
  ASSERT_TRUE(cache.allowed(authority_, granted.command, granted.label, granted.origin));
  // A page making up names and labels without end: the cache stays within its bound and
  // every made-up call is refused, while the two decisions above keep being answered
  // right however often they were forgotten in between.
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "plugin:window|close" + std::to_string(i);
    const std::string label = "main" + std::to_string(i);
    EXPECT_FALSE(cache.allowed(authority_, name, "main", kGame)) << name;
    EXPECT_TRUE(cache.allowed(authority_, "plugin:window|close", label, kGame)) << label;
    EXPECT_LE(cache.size(), cache.capacity());
    if (i % 97 == 0) {
      EXPECT_FALSE(cache.allowed(authority_, refused.command, refused.label, refused.origin));
      EXPECT_TRUE(cache.allowed(authority_, granted.command, granted.label, granted.origin));
    }
  }
  EXPECT_FALSE(cache.allowed(authority_, refused.command, refused.label, refused.origin));
}

}  // namespace
}  // namespace framekit::internal
