#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "context/app_context.hpp"

namespace velto {
namespace {

std::string read_source_page() {
  std::ifstream in(VELTO_DIST_STUB_PAGE, std::ios::binary);
  EXPECT_TRUE(in) << VELTO_DIST_STUB_PAGE;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line must end in a line feed";
  return lines;
}

TEST(EmbeddedPageTest, UnpacksToTheSourcePageByteForByte) {
  const auto page = build_asset_table().get("/index.html");
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(*page, read_source_page());
}

TEST(EmbeddedPageTest, IsADoctypeAnEmptyDocumentAndOneCommentBetween) {
  const std::string page = build_asset_table().get("/index.html").value_or("");
  EXPECT_EQ(page.size(), 472u);
  const auto lines = lines_of(page);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "<!doctype html>");
  EXPECT_EQ(lines[1], "<!--");
  EXPECT_EQ(lines[8], "-->");
  EXPECT_EQ(lines[9], "<html><body></body></html>");
  for (std::size_t i = 2; i < 8; ++i) {
    // The note may not end the comment early.
    EXPECT_EQ(lines[i].find("--"), std::string::npos) << lines[i];
    EXPECT_FALSE(lines[i].empty());
  }
  const std::size_t open = page.find("<!--");
  const std::size_t close = page.find("-->");
  EXPECT_EQ(close + 3 - open, 428u);
}

TEST(EmbeddedPageTest, TheTableHoldsOnlyThePage) {
  const auto table = build_asset_table();
  std::vector<std::string_view> paths;
  table.iterate([&](std::string_view path, std::string_view stored) {
    paths.push_back(path);
    EXPECT_FALSE(stored.empty());
  });
  EXPECT_EQ(paths, std::vector<std::string_view>{"/index.html"});
  for (const char* other : {"/", "", "index.html", "/index", "/index.htm", "/x/y"}) {
    EXPECT_FALSE(table.get(other)) << '"' << other << '"';
  }
  EXPECT_TRUE(table.policy_hashes("/index.html").empty());
  EXPECT_TRUE(table.policy_hashes("/").empty());
}

TEST(EmbeddedPageTest, EveryLocalRequestIsAnsweredWithThePage) {
  const auto table = build_asset_table();
  const std::string page = read_source_page();
  for (const char* request : {"/", "", "/index", "/index.html", "/x/y", "/favicon.ico"}) {
    const auto served = framekit::serve_local_asset(table, request);
    ASSERT_TRUE(served) << request << ": " << served.error().text();
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_EQ(served->bytes, page) << request;
  }
}

}  // namespace
}  // namespace velto
