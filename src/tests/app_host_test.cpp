/*
 * Pins down which addresses count as the application's own. AppHost::of takes the host from a
 * start address, and admits() then tests the scheme and host of another address against it; port,
 * path and user info play no part.
 */
#include "app_host.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(AppHost, AdmitsHttpsOnTheHostByteForByteWhateverThePort) {
  const auto host = AppHost::of("https://app.velto.example/app/gorvane?standalone=1");
  ASSERT_TRUE(host);
  const struct {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://app.velto.example/app/x", true},
      {"HTTPS://APP.VELTO.EXAMPLE:443/", true},
      {"https://app.velto.example:8443/other?q#f", true},
      {"https://user:pw@app.velto.example/", true},
      // The parser decodes the host first, as the engine does.
      {"https://app%2Evelto.example/", true},
      {"http://app.velto.example/", false},
      {"wss://app.velto.example/", false},
      {"https://app.velto.example./", false},
      {"https://app.velto.example.evil.com/", false},
      {"https://xapp.velto.example/", false},
      {"https://velto.example/", false},
      {"/app/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host->admits(std::string_view(c.url)), c.admitted) << c.url;
}

TEST(AppHost, NoneForAnAddressWithoutHost) {
  EXPECT_FALSE(AppHost::of("not an address"));
  // This one parses as a URL, but mailto has no host part, so parsing alone is not enough.
  EXPECT_FALSE(AppHost::of("mailto:someone@app.velto.example"));
  EXPECT_FALSE(AppHost::of(""));
}

TEST(AppHost, TheBuiltInOneIsTheStartAddressAsWrittenBack) {
  // These tests are built with the default settings.
  const auto& host = app_host();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->start_address(), "https://app.velto.example/app/gorvane?standalone=1&sv=1.0.0.2");
  // Port 1 passes because ports are not compared; another subdomain of the same domain does not.
  EXPECT_TRUE(host->admits(std::string_view("https://app.velto.example:1/")));
  EXPECT_FALSE(host->admits(std::string_view("https://play.velto.example/")));
}

}  // namespace
}  // namespace velto
