#include "installer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base64.hpp"
#include "test_support/plain_base64.hpp"

namespace velto {
namespace {

TEST(Base64Decode, SymbolsBlanksAndTheFirstEqualsSign) {
  const struct {
    const char* name;
    std::string data;
    std::optional<std::string> bytes;
  } cases[] = {
      {"four symbols", "YWJj", "abc"},
      {"a line feed among them", "YW\nJj", "abc"},
      {"a blank among them", "Y WJj", "abc"},
      {"blanks all round", "\t YWJj\r\n", "abc"},
      {"padding", "YWI=", "ab"},
      {"anything after the first =", std::string("YWI=*-_\x01\xc3\xa9=YWJj", 14), "ab"},
      {"two symbols: the leftover bits dropped", "YW", "a"},
      {"one symbol gives nothing", "Y", ""},
      {"nothing", "", ""},
      {"only blanks", " \n", ""},
      {"= at once", "=YWJj", ""},
      {"= in the middle of a group", "YWJjYW=j", "abca"},
      {"groups after a group that a blank cut", "YWJj YWJjYWJjYWJj", "abcabcabcabc"},
      {"a star", "YW*j", std::nullopt},
      {"the url-safe minus", "YW-j", std::nullopt},
      {"the url-safe underscore", "YW_j", std::nullopt},
      {"a control character", "YWJj\x01", std::nullopt},
      {"a vertical tab is no blank", "YWJj\v", std::nullopt},
      {"a non-ASCII character", "YWJj\xc3\xa9", std::nullopt},
      {"a bad byte in a later group", "YWJjYWJjYWJjYW.j", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.data), c.bytes) << c.name;
}

// A plain encoder, to check long inputs whatever the blanks cut the groups into.
std::string encode(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

TEST(Base64Decode, LongInputsWithBlanksAnywhereGiveTheSameBytes) {
  std::mt19937 random(7);
  // The largest is past the size from which the output is mapped in ahead.
  for (const std::size_t size : {1000u, 1001u, 1002u, 65536u, 2u << 20}) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string plain = encode(bytes);
    EXPECT_EQ(base64_decode(plain), bytes) << size;

    // Blanks at random places, so that the groups are cut at every offset.
    std::string blanked;
    for (const char c : plain) {
      if (random() % 7 == 0) blanked += " \n\t\r"[random() % 4];
      blanked += c;
    }
    EXPECT_EQ(base64_decode(blanked), bytes) << size;

    std::string spoiled = blanked;
    spoiled[spoiled.size() * 3 / 4] = '-';
    EXPECT_EQ(base64_decode(spoiled), std::nullopt) << size;
  }
}

TEST(Base64Decode, EveryByteAtEveryPlaceOfABlockDecodesAsTheRulesSay) {
  // Long enough that blocks of many symbols are taken at once; each byte value goes to
  // each of the first 96 places, so to every lane of the first blocks and past them.
  std::mt19937 random(11);
  std::string bytes(150, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  const std::string text = encode(bytes);
  for (std::size_t place = 0; place < 96; ++place) {
    for (int value = 0; value < 256; ++value) {
      std::string changed = text;
      changed[place] = static_cast<char>(value);
      ASSERT_EQ(base64_decode(changed), velto::test::plain_base64_decode(changed))
          << "byte " << value << " at " << place;
    }
  }
}

TEST(InstallerName, LastPieceCleanedAndChecked) {
  const struct {
    std::string filename;
    std::string expected;
  } cases[] = {
      {"C:\\Users\\me\\Downloads\\App Setup (2).EXE", "AppSetup2.EXE"},
      {"../../setup.exe", "setup.exe"},
      {"dir/sub\\x.msi", "x.msi"},
      {"installer.AppImage.", "installer.AppImage"},
      {"..velto.deb..", "velto.deb"},
      {"\xc3\xa9t\xc3\xa9.deb", "t.deb"},
      {"a-b_c.1.Deb", "a-b_c.1.Deb"},
      {std::string(124, 'n') + ".exe", std::string(124, 'n') + ".exe"},
      {" " + std::string(124, 'n') + " .exe", std::string(124, 'n') + ".exe"},
      {"setup/", "bad installer name"},
      {"setup.exe\\", "bad installer name"},
      {"...", "bad installer name"},
      {"", "bad installer name"},
      {"!! ()", "bad installer name"},
      {"\xd9\x88\xd9\x84", "bad installer name"},
      {std::string(125, 'n') + ".exe", "bad installer name"},
      {"x.exe.txt", "unsupported installer kind"},
      {".deb", "unsupported installer kind"},
      {"setup.ex e", "setup.exe"},
      {"setup.appimg", "unsupported installer kind"},
      {"setup", "unsupported installer kind"},
  };
  for (const auto& c : cases) {
    const auto name = installer_file_name(c.filename);
    EXPECT_EQ(name ? *name : name.error(), c.expected) << c.filename;
  }
}

TEST(UpdateProgress, PercentRoundsHalvesUpAndStopsAt100) {
  const struct {
    std::uint64_t received, total;
    std::int32_t percent;
  } cases[] = {
      {0, 0, -1},           {5, 0, -1},
      {0, 10, 0},           {1, 3, 33},
      {2, 3, 67},           {5, 8, 63},
      {1, 8, 13},           {1, 200, 1},
      {199, 200, 100},      {12, 10, 100},
      {1, 2000, 0},         {10, 10, 100},
      {UINT64_MAX, 1, 100}, {UINT64_MAX / 2, UINT64_MAX, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

TEST(UpdateProgress, PayloadIsCompactInKeyOrder) {
  EXPECT_EQ(update_progress_text(5, 8), R"({"received":5,"total":8,"percent":63})");
  EXPECT_EQ(update_progress_text(3, 0), R"({"received":3,"total":0,"percent":-1})");
  EXPECT_EQ(update_progress_text(UINT64_MAX, UINT64_MAX),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

}  // namespace
}  // namespace velto
