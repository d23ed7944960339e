/*
 * Checks which entries of an access list grant a call, given its key, window label, web-view label
 * and caller. The fixture fills one allowed key with three entries, and its helper turns the
 * entries that check_access returns into their positions in that list, so an expectation of {1, 2}
 * names exactly the entries that counted. The tests vary caller, labels and key against those
 * grants, and one adds a denial on top.
 */
#include "framekit/access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access_patterns.hpp"

namespace framekit {
namespace {

using test::labels;
using test::origin;

// One key with three entries that differ in caller and in which labels they name,
// so each result shows which entries counted.
class AccessCheckTest : public ::testing::Test {
 protected:
  // The push order fixes the indices the tests expect: 0 is the local entry, 1 the app host, 2 any
  // velto.example subdomain. Entries 0 and 1 name window labels, entry 2 a web-view label.
  void SetUp() override {
    auto& entries = authority_.allowed["plugin:window|title"];
    entries.push_back({CallerContext::local(), labels({"main"}), {}, std::nullopt});
    entries.push_back({CallerContext::remote(origin("https://app.velto.example")),
                       labels({"main", "private-*"}),
                       {},
                       std::nullopt});
    entries.push_back({CallerContext::remote(origin("https://*.velto.example")),
                       {},
                       labels({"panel-*"}),
                       std::nullopt});
  }

  std::vector<std::size_t> granted(std::string_view key, std::string_view window,
                                   std::string_view webview, const CallerOrigin& from) const {
    std::vector<std::size_t> indices;
    // Taking the first key's list works only while allowed holds a single key, as SetUp leaves it.
    const auto& entries = authority_.allowed.begin()->second;
    for (const AccessEntry* e : check_access(authority_, key, window, webview, from)) {
      // The result points at entries inside the authority's own vector, so the distance from its
      // start is the index.
      indices.push_back(static_cast<std::size_t>(e - entries.data()));
    }
    return indices;
  }

  AccessAuthority authority_;
};

using Indices = std::vector<std::size_t>;
constexpr const char* kKey = "plugin:window|title";

TEST_F(AccessCheckTest, CallerAndLabelMustBothMatch) {
  const auto local = CallerOrigin::local();
  const auto app = CallerOrigin::remote("https://app.velto.example/app?x=1");
  const auto sub = CallerOrigin::remote("https://game.velto.example/");

  EXPECT_EQ(granted(kKey, "main", "main", local), Indices{0});
  EXPECT_EQ(granted(kKey, "private-1", "private-1", local), Indices{});
  EXPECT_EQ(granted(kKey, "main", "main", app), (Indices{1}));
  // The window label private-1 satisfies entry 1, which names no web-view label, so x does not
  // matter.
  EXPECT_EQ(granted(kKey, "private-1", "x", app), (Indices{1}));
  EXPECT_EQ(granted(kKey, "Main", "Main", app), Indices{});
  // The app host is also a subdomain, so the web-view entry counts as well.
  EXPECT_EQ(granted(kKey, "main", "panel-a", app), (Indices{1, 2}));
  EXPECT_EQ(granted(kKey, "other", "panel-a", sub), (Indices{2}));
  EXPECT_EQ(granted(kKey, "main", "other", sub), Indices{});
}

TEST_F(AccessCheckTest, RemoteAndLocalNeverStandInForEachOther) {
  // A remote address that happens to look like nothing, or like the local scheme, is
  // still remote.
  EXPECT_EQ(granted(kKey, "main", "main", CallerOrigin::remote("")), Indices{});
  EXPECT_EQ(granted(kKey, "main", "main", CallerOrigin::remote("null")), Indices{});
  EXPECT_EQ(granted(kKey, "main", "main", CallerOrigin::remote("framekit://localhost/")),
            Indices{});
  const auto local = CallerOrigin::local();
  // Both labels fit a remote entry, 1 and 2, yet neither entry counts for a local caller.
  EXPECT_EQ(granted(kKey, "private-1", "panel-a", local), Indices{});
}

TEST_F(AccessCheckTest, UnknownKeyIsRefused) {
  EXPECT_EQ(granted("plugin:window|set_size", "main", "main", CallerOrigin::local()), Indices{});
  EXPECT_EQ(granted("plugin:window|Title", "main", "main", CallerOrigin::local()), Indices{});
}

TEST_F(AccessCheckTest, ADenialForTheCallerWinsWhateverTheLabels) {
  // These labels match nothing used here, so the refusal below can come from the caller alone;
  // entry 1 would otherwise grant main.
  authority_.denied[kKey].push_back({CallerContext::remote(origin("https://app.velto.example")),
                                     labels({"nothing-matches-this"}),
                                     {},
                                     std::nullopt});
  EXPECT_EQ(granted(kKey, "main", "main", CallerOrigin::remote("https://app.velto.example/")),
            Indices{});
  // Other callers keep their grants.
  EXPECT_EQ(granted(kKey, "main", "main", CallerOrigin::local()), Indices{0});
  EXPECT_EQ(granted(kKey, "x", "panel-a", CallerOrigin::remote("https://game.velto.example/")),
            Indices{2});
}

}  // namespace
}  // namespace framekit
