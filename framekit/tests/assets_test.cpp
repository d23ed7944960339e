/*
 * Exercises the embedded asset table, and the local lookup built on it, with small tables made in
 * memory. Content is compressed by pack, kept alive by the fixture's store and handed to a table
 * that only borrows the bytes; the tests then read it back through get, serve_local_asset or
 * iterate. Besides plain hits they cover damaged streams, the order in which fallback paths are
 * tried, and the policy hashes of pages.
 */
#include "framekit/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <list>
#include <string>

namespace framekit {
namespace {

std::string pack(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below cuts to.
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            &size, reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Owns the stored bytes that a table borrows.
class AssetTableTest : public ::testing::Test {
 protected:
  // The returned view points into the string now held by the fixture, so a table built from it
  // must not outlive the test.
  std::string_view store(std::string bytes) { return stored_.emplace_back(std::move(bytes)); }

  EmbeddedAssetTable table_of(std::initializer_list<std::pair<const char*, std::string>> files) {
    EmbeddedAssetTable::AssetMap assets;
    for (const auto& [path, content] : files) assets.emplace(path, store(pack(content)));
    return EmbeddedAssetTable(std::move(assets), {}, {});
  }

  std::list<std::string> stored_;  // a list, so the views stay valid as it grows
};

TEST_F(AssetTableTest, GetUnpacksExactlyThePathAskedOnEveryCall) {
  const auto table = table_of({{"/index.html", "<p>home</p>\n"}});
  // The second round shows that reading leaves the stored bytes as they were.
  for (int i = 0; i < 2; ++i) {
    const auto page = table.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, "<p>home</p>\n");
  }
  // Near misses: get neither adds a slash or an extension nor folds case. Trying other candidate
  // paths is left to serve_local_asset.
  for (const char* other : {"index.html", "/index", "/", "", "/INDEX.HTML"}) {
    const auto missing = table.get(other);
    ASSERT_FALSE(missing) << other;
    EXPECT_EQ(missing.error().kind, AssetError::Kind::not_found);
  }
}

TEST_F(AssetTableTest, UnpacksAssetsLargerThanOneChunk) {
  std::string big;
  // Unsigned wraparound scatters the numbers, so the text is not one short repeat. A step adds at
  // most eleven characters, so the loop stops just past 300 KiB.
  for (unsigned i = 0; big.size() < 300 * 1024; ++i) big += std::to_string(i * 2654435761u) + ",";
  const auto table = table_of({{"/big.txt", big}});
  const auto got = table.get("/big.txt");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);
}

TEST(BrotliUnpackTest, RefusesDamagedStreams) {
  const std::string good = pack("some text that compresses, some text that compresses");
  ASSERT_TRUE(brotli_unpack(good));
  // Empty input is an error, not an empty asset.
  EXPECT_FALSE(brotli_unpack(""));
  EXPECT_FALSE(brotli_unpack(good.substr(0, good.size() / 2)));  // cut short
  EXPECT_FALSE(brotli_unpack(good + "tail"));                    // bytes after the end
  EXPECT_FALSE(brotli_unpack("\xff\xff\xff\xff not brotli"));
}

struct LookupCase {
  const char* request;
  const char* served;  // the table path that answers; nullptr when none does
};

class LocalOriginLookupTest : public AssetTableTest,
                              public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LocalOriginLookupTest, ServesTheFirstHitInOrder) {
  // Every candidate form exists for some name, so each step of the order is visible.
  const auto table = table_of({{"/index.html", "/index.html"},
                               {"/docs", "/docs"},
                               {"/docs.html", "/docs.html"},
                               {"/guide.html", "/guide.html"},
                               {"/guide/index.html", "/guide/index.html"},
                               {"/manual/index.html", "/manual/index.html"}});
  const auto& c = GetParam();
  // The exact path is tried first, then the path with .html, then index.html below it, then the
  // root page. With this table /docs stops at the first step, /guide at the second although
  // /guide/index.html exists, /manual at the third, and /x/y falls through to the last.
  const auto got = serve_local_asset(table, c.request);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->path, c.served);
  EXPECT_EQ(got->bytes, c.served);  // each file holds its own path
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalOriginLookupTest,
    ::testing::Values(LookupCase{"/docs", "/docs"}, LookupCase{"docs", "/docs"},
                      LookupCase{"/docs.html", "/docs.html"}, LookupCase{"/guide", "/guide.html"},
                      LookupCase{"/manual", "/manual/index.html"}, LookupCase{"/", "/index.html"},
                      LookupCase{"", "/index.html"}, LookupCase{"/index", "/index.html"},
                      LookupCase{"/x/y", "/index.html"}, LookupCase{"/Docs", "/index.html"}));

TEST_F(AssetTableTest, NotFoundNamesThePathAsAsked) {
  const auto table = table_of({{"/app.js", "x"}});
  // With no /index.html in the table the last fallback misses too; the error then names the
  // request, not the candidate tried last.
  const auto got = serve_local_asset(table, "/nothing/here");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, AssetError::Kind::not_found);
  EXPECT_EQ(got.error().text(), "asset not found: /nothing/here");
}

TEST_F(AssetTableTest, ADamagedAssetIsReportedNotReplacedByTheFallback) {
  EmbeddedAssetTable::AssetMap assets;
  assets.emplace("/index.html", store(pack("home")));
  // Stored without pack, so the entry is found but cannot be unpacked. The request /broken reaches
  // it by the .html step, and the search must end there even though the intact /index.html could
  // still answer.
  assets.emplace("/broken.html", store("\xff\xff not brotli"));
  const EmbeddedAssetTable table(std::move(assets), {}, {});
  const auto got = serve_local_asset(table, "/broken");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, AssetError::Kind::corrupt);
  EXPECT_EQ(got.error().path, "/broken.html");
}

TEST_F(AssetTableTest, PolicyHashesAreGlobalThenThePagesOwn) {
  EmbeddedAssetTable::PageHashes pages;
  pages["/index.html"] = {"'sha256-page'"};
  // No assets are given: hashes are looked up by page path alone.
  const EmbeddedAssetTable table({}, {"'sha256-g1'", "'sha256-g2'"}, std::move(pages));
  EXPECT_EQ(table.policy_hashes("/index.html"),
            (std::vector<std::string_view>{"'sha256-g1'", "'sha256-g2'", "'sha256-page'"}));
  EXPECT_EQ(table.policy_hashes("/other.html"),
            (std::vector<std::string_view>{"'sha256-g1'", "'sha256-g2'"}));
}

TEST_F(AssetTableTest, IterateGivesEveryPathWithItsStoredBytes) {
  EmbeddedAssetTable::AssetMap assets;
  const std::string_view b = store(pack("b")), a = store(pack("a"));
  // Inserted in reverse, so /a coming out first shows that the order follows the path.
  assets.emplace("/b", b);
  assets.emplace("/a", a);
  const EmbeddedAssetTable table(std::move(assets), {}, {});
  std::vector<std::pair<std::string_view, std::string_view>> seen;
  table.iterate(
      [&](std::string_view path, std::string_view stored) { seen.emplace_back(path, stored); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::string_view, std::string_view>{"/a", a}));
  EXPECT_EQ(seen[1], (std::pair<std::string_view, std::string_view>{"/b", b}));
  EXPECT_EQ(seen[0].second.data(), a.data());  // borrowed, not copied
}

}  // namespace
}  // namespace framekit
