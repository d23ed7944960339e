/*
 * Checks the value steps beneath the page commands: speech rate, language and arguments, text
 * cutting, window sizes and labels, and the host check. The tests call these helpers directly and
 * compare what they return, mostly from tables of inputs with the limits on both sides.
 */
#include <gtest/gtest.h>

#include <string>

#include "tts.hpp"
#include "window_ctl.hpp"
#include "windows.hpp"

namespace velto {
namespace {

TEST(TtsRate, RoundsHalvesAwayFromZeroInFloat) {
  // The results fit (rate - 1) * 100, rounded and kept within -90 to 100: 1.5 gives 50, and 0.0
  // stops at -90 instead of -100. 0.995 tells float from double: as a float it lies slightly
  // above, giving about -0.4999995 and so 0, while double arithmetic would land just past -0.5 and
  // give -1. 1e39 and 1e300 exceed float's range and must still end at the limits.
  const struct {
    double rate;
    int expected;
  } cases[] = {{1.0, 0},     {0.0, -90},   {-3.0, -90},   {0.1, -90},       {0.105, -90},
               {0.5, -50},   {0.995, 0},   {1.015, 1},    {1.5, 50},        {1.995, 100},
               {2.0, 100},   {5.0, 100},   {1e30, 100},   {-1e30, -90},     {1e39, 100},
               {-1e39, -90}, {1e300, 100}, {-1e300, -90}, {0.1000001, -90}, {1.9999999, 100}};
  for (const auto& c : cases) EXPECT_EQ(tts_rate_value(c.rate), c.expected) << c.rate;
}

TEST(TtsLanguage, CutsAtFirstHyphenOrUnderscore) {
  EXPECT_EQ(tts_language_value("fa-IR"), "fa");
  EXPECT_EQ(tts_language_value("pt_BR"), "pt");
  EXPECT_EQ(tts_language_value("en"), "en");
  EXPECT_EQ(tts_language_value(""), "");
  EXPECT_EQ(tts_language_value("-x"), "");
  // Neither the leading space nor the capital letter is changed; only the cut applies.
  EXPECT_EQ(tts_language_value(" Fa-IR"), " Fa");
}

TEST(TtsSpeakArgs, OrderWithAndWithoutLanguage) {
  using V = std::vector<std::string>;
  // "--" ends the options, so a text that begins with a hyphen is still spoken as text.
  EXPECT_EQ(tts_speak_args(" -hi", std::string("fa-IR"), 1.5),
            (V{"-r", "50", "-l", "fa", "--", " -hi"}));
  EXPECT_EQ(tts_speak_args("x", std::nullopt, 0.0), (V{"-r", "-90", "--", "x"}));
  // An empty language still yields -l with an empty value; only nullopt leaves the option out.
  EXPECT_EQ(tts_speak_args("x", std::string(""), 1.0), (V{"-r", "0", "-l", "", "--", "x"}));
}

TEST(TtsCut, CountsScalarValuesNotBytes) {
  const std::string ascii(401, 'a');
  EXPECT_EQ(cut_scalar_values(ascii, 400).size(), 400u);
  std::string emoji;
  for (int i = 0; i < 401; ++i) emoji += "\U0001F600";
  // U+1F600 takes four bytes in UTF-8, so 400 characters are 1600 bytes.
  EXPECT_EQ(cut_scalar_values(emoji, 400).size(), 1600u);
  EXPECT_EQ(cut_scalar_values("\u0648\u0644", 400), "\u0648\u0644");
}

TEST(WindowCtlSize, DefaultsAndClamps) {
  const struct {
    std::optional<double> w, h;
    double ew, eh;
  } cases[] = {{std::nullopt, std::nullopt, 1280, 800},
               {100, 100, 320, 240},
               {10000, 10000, 7680, 4320},
               {std::nullopt, 500, 1280, 500},
               {640.5, 480.25, 640.5, 480.25}};
  for (const auto& c : cases) {
    const auto size = window_ctl_size(c.w, c.h);
    EXPECT_EQ(size.width, c.ew);
    EXPECT_EQ(size.height, c.eh);
  }
}

TEST(SecondaryWindow, LabelKeepsSafeAsciiOnly) {
  const struct {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {
      {std::nullopt, "velto-game"},
      {"", "velto-game"},
      {"!?. ", "velto-game"},
      {"ab c!d", "abcd"},
      {"velto-battle-1_x", "velto-battle-1_x"},
      {"\u0648\u0644x\u00e9y", "xy"},
      {std::string(60, 'q'), std::string(48, 'q')},
      {"main", "main"},
  };
  // Characters other than ASCII letters, digits, '-' and '_' are dropped, the rest is cut at 48,
  // and an empty result becomes "velto-game".
  for (const auto& c : cases) EXPECT_EQ(secondary_window_label(c.in), c.out);
}

TEST(SecondaryWindow, SizeDefaultsAndClamps) {
  auto s = secondary_window_size(100, 100);
  // The lower limit is higher than window_ctl_size's 320 by 240.
  EXPECT_EQ(s.width, 480);
  EXPECT_EQ(s.height, 360);
  s = secondary_window_size(9000, 9000);
  EXPECT_EQ(s.width, 7680);
  EXPECT_EQ(s.height, 4320);
  s = secondary_window_size(std::nullopt, std::nullopt);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 800);
}

TEST(AppHostCheck, HostOnlyAndHttpsOnly) {
  const auto host = AppHost::of("https://app.velto.example/app/gorvane?standalone=1");
  ASSERT_TRUE(host);
  const struct {
    const char* url;
    HostCheck expected;
    const char* written;
  } cases[] = {
      {"https://app.velto.example/app/x", HostCheck::ok, "https://app.velto.example/app/x"},
      {"HTTPS://APP.VELTO.EXAMPLE:443/a b", HostCheck::ok, "https://app.velto.example/a%20b"},
      {"https://app.velto.example:8443/", HostCheck::ok, "https://app.velto.example:8443/"},
      {"/app/x", HostCheck::bad_address, ""},
      {"http://app.velto.example/", HostCheck::foreign_host, ""},
      {"https://evil.example/", HostCheck::foreign_host, ""},
      {"https://app.velto.example.evil.com/", HostCheck::foreign_host, ""},
      {"mailto:x@app.velto.example", HostCheck::foreign_host, ""},
  };
  for (const auto& c : cases) {
    std::string written;
    EXPECT_EQ(check_app_host(c.url, host, &written), c.expected) << c.url;
    // The address is compared in its normalized form, with the default port dropped and the space
    // written as %20.
    if (c.expected == HostCheck::ok) {
      EXPECT_EQ(written, c.written);
    }
  }
  EXPECT_EQ(check_app_host("https://app.velto.example/", std::nullopt, nullptr),
            HostCheck::no_panel_address);
}

}  // namespace
}  // namespace velto
