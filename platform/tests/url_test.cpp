#include "platform/url.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/wpt_url_data.hpp"

namespace platform {
namespace {

using nlohmann::json;

// Before ICU 76 the IDNA mapping is Unicode 15's; the data follows a later Unicode, which maps
// or ignores these code points where Unicode 15 disallows them (and maps U+1E9E to U+00DF, not
// "ss"). A code point this ICU does not know at all is newer still. The engine links the same
// ICU, so it reads such hosts as we do; a newer ICU must pass these cases outright.
bool idna_changed_since_this_icu(UChar32 c) {
  if (u_charType(c) == U_UNASSIGNED) return true;
#if U_ICU_VERSION_MAJOR_NUM < 76
  if ((c >= 0x10A0 && c <= 0x10C5) || (c >= 0x1D173 && c <= 0x1D17A)) return true;
  static constexpr UChar32 kChanged[] = {0x04C0,  0x115F,  0x1160,  0x17B4,  0x17B5, 0x180E,
                                         0x1E9E,  0x206B,  0x2132,  0x2183,  0x3164, 0xFFA0,
                                         0x2F868, 0x2F874, 0x2F91F, 0x2F95F, 0x2F9BF};
  return std::find(std::begin(kChanged), std::end(kChanged), c) != std::end(kChanged);
#else
  return false;
#endif
}

bool has_idna_change_since_this_icu(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && idna_changed_since_this_icu(c)) return true;
  }
  return false;
}

// Escapes controls and other invisible characters so a failing input reads unambiguously.
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// The parts of a parsed address as a page script reads them.
struct Parts {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
};

Parts parts_of(const Url& url) {
  Parts parts;
  parts.href = url.href();
  parts.protocol = url.scheme + ":";
  parts.username = url.username;
  parts.password = url.password;
  parts.host = url.host_and_port();
  parts.hostname = url.host.value_or("");
  parts.port = url.port ? std::to_string(*url.port) : "";
  parts.pathname = url.path;
  parts.search = url.query && !url.query->empty() ? "?" + *url.query : "";
  parts.hash = url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
  return parts;
}

// Empty when the parse gives what the case expects; otherwise every difference.
std::string mismatch(const json& expected, std::string_view input) {
  const auto parsed = url_parse(input);
  if (expected.value("failure", false)) {
    return parsed ? "parsed as " + quoted(parsed->href()) + ", expected failure" : "";
  }
  if (!parsed) {
    return "failed (" + parsed.error().what + "), expected " +
           quoted(expected["href"].get<std::string>());
  }
  const Parts got = parts_of(*parsed);
  const std::pair<const char*, const std::string*> fields[] = {
      {"href", &got.href},         {"protocol", &got.protocol}, {"username", &got.username},
      {"password", &got.password}, {"host", &got.host},         {"hostname", &got.hostname},
      {"port", &got.port},         {"pathname", &got.pathname}, {"search", &got.search},
      {"hash", &got.hash},
  };
  std::string diff;
  for (const auto& [name, value] : fields) {
    if (!expected.contains(name)) continue;
    const std::string want = expected[name].get<std::string>();
    if (*value != want) {
      diff += std::string(name) + " " + quoted(*value) + " != " + quoted(want) + "; ";
    }
  }
  return diff;
}

// This copy of the data expects an all-ASCII host's "xn--" labels to pass without being
// decoded. The engine decodes and checks them, against the same ICU, and refuses the address
// when one does not read back as a valid label (url_engine_test.cpp puts these very inputs to
// it). Such a host is recognised here by ICU's own decoding of the expected host, not by the
// code under test; the address must then fail.
bool engine_refuses_host(const std::string& host) {
  if (std::any_of(host.begin(), host.end(), [](char c) { return (c & 0x80) != 0; })) return false;
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("xn--") == std::string::npos) return false;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
  if (U_FAILURE(status)) return false;
  std::string out(host.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  uidna_nameToUnicodeUTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                          static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // Lengths and hyphen placement are never held against a host in an address.
  constexpr uint32_t kNotChecked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  return U_SUCCESS(status) && (info.errors & ~kNotChecked) != 0;
}

struct Tally {
  int ran = 0;
  int passed = 0;
  int unicode_version = 0;  // failed only for a code point this ICU's Unicode maps otherwise
  int engine_refuses = 0;   // expected to pass, refused as the engine refuses it
  bool allow_unicode_version = false;

  void count(const std::string& input, const json& expected, const std::string& reason) {
    ++ran;
    const bool refused_by_engine = !expected.value("failure", false) &&
                                   expected.contains("hostname") &&
                                   engine_refuses_host(expected["hostname"].get<std::string>());
    if (reason.empty() && !refused_by_engine) {
      ++passed;
    } else if (refused_by_engine) {
      if (url_parse(input)) {
        ADD_FAILURE() << quoted(input) << ": parsed, but the engine refuses its host";
      } else {
        ++engine_refuses;
      }
    } else if (allow_unicode_version && has_idna_change_since_this_icu(input)) {
      ++unicode_version;
      std::cout << "  differs by Unicode version: " << quoted(input) << ": " << reason << "\n";
    } else {
      ADD_FAILURE() << quoted(input) << ": " << reason;
    }
  }
  void print(const char* what) const {
    std::cout << what << ": " << ran << " ran, " << passed << " passed";
    if (engine_refuses > 0) {
      std::cout << ", " << engine_refuses << " refused as the engine refuses them";
    }
    if (unicode_version > 0) {
      std::cout << ", " << unicode_version << " differ by Unicode version (ICU " << U_ICU_VERSION
                << ")";
    }
    std::cout << "\n";
  }
};

TEST(UrlWptTest, UrlTestDataWithoutBase) {
  Tally tally;
  for (const json& entry : velto::testing::load_wpt_url_data("urltestdata.json")) {
    if (!entry.is_object() || !entry["base"].is_null()) continue;  // comment, or relative
    const std::string input = entry["input"].get<std::string>();
    tally.count(input, entry, mismatch(entry, input));
  }
  tally.print("urltestdata (null base)");
  EXPECT_GT(tally.ran, 500);
  EXPECT_EQ(tally.passed + tally.engine_refuses, tally.ran);
}

// Each entry is a host put into "https://" + input + "/x"; output null means failure.
void run_host_cases(const json& entries, Tally& tally) {
  for (const json& entry : entries) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    if (input.empty()) continue;  // "https:///x" has no empty host to compare: it finds "x"
    json expected;
    if (entry["output"].is_null()) {
      expected["failure"] = true;
    } else {
      const std::string output = entry["output"].get<std::string>();
      expected = {{"href", "https://" + output + "/x"},
                  {"host", output},
                  {"hostname", output},
                  {"pathname", "/x"}};
    }
    tally.count(input, expected, mismatch(expected, "https://" + input + "/x"));
  }
}

TEST(UrlWptTest, ToAsciiHosts) {
  Tally tally{.allow_unicode_version = true};
  run_host_cases(velto::testing::load_wpt_url_data("toascii.json"), tally);
  tally.print("toascii");
  EXPECT_GT(tally.ran, 80);
  EXPECT_EQ(tally.passed + tally.unicode_version + tally.engine_refuses, tally.ran);
}

TEST(UrlWptTest, IdnaTestHosts) {
  Tally tally{.allow_unicode_version = true};
  run_host_cases(velto::testing::load_wpt_url_data("IdnaTestV2.json"), tally);
  tally.print("IdnaTestV2");
  EXPECT_GT(tally.ran, 2000);
  EXPECT_EQ(tally.passed + tally.unicode_version + tally.engine_refuses, tally.ran);
}

// The cases the start-address, own-page and secondary-window checks turn on: each is a way
// to make an address look like one host to a naive reader and be another to the engine.
struct HostCase {
  std::string_view input;
  const char* host;  // nullptr: the parse must fail
  const char* href;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << quoted(std::string(c.input)); }

class UrlHostCheckTest : public testing::TestWithParam<HostCase> {};

TEST_P(UrlHostCheckTest, ReadsHostAsTheEngineDoes) {
  const HostCase& c = GetParam();
  const auto url = url_parse(c.input);
  if (c.host == nullptr) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value()) << url.error().what;
  EXPECT_EQ(url_host(*url), c.host);
  EXPECT_EQ(url->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlHostCheckTest,
    testing::Values(
        // Backslash is a slash in special schemes, so it ends the host; not in others.
        HostCase{"https:\\\\app.velto.example\\a\\b", "app.velto.example",
                 "https://app.velto.example/a/b"},
        HostCase{"https://evil.com\\@app.velto.example/", "evil.com",
                 "https://evil.com/@app.velto.example/"},
        HostCase{"sc://evil.com\\@app.velto.example/", "app.velto.example",
                 "sc://evil.com%5C@app.velto.example/"},
        HostCase{"https:app.velto.example", "app.velto.example", "https://app.velto.example/"},
        HostCase{"https:///\\//app.velto.example", "app.velto.example",
                 "https://app.velto.example/"},
        // Tabs and newlines vanish anywhere, leading and trailing controls and spaces too.
        HostCase{" \t\x01ht\ttps://app.velto\n.ex\rample/\n ", "app.velto.example",
                 "https://app.velto.example/"},
        HostCase{"HTTPS://APP.Velto.EXAMPLE/Path", "app.velto.example",
                 "https://app.velto.example/Path"},
        // User info before "@" is not the host, however host-like it looks.
        HostCase{"https://app.velto.example@evil.com/", "evil.com",
                 "https://app.velto.example@evil.com/"},
        HostCase{"https://app.velto.example:443@evil.com/", "evil.com",
                 "https://app.velto.example:443@evil.com/"},
        HostCase{"https://a@app.velto.example@evil.com/", "evil.com",
                 "https://a%40app.velto.example@evil.com/"},
        HostCase{"https://app.velto.example%2F@evil.com/", "evil.com",
                 "https://app.velto.example%2F@evil.com/"},
        // A suffix or a trailing dot makes another host.
        HostCase{"https://app.velto.example.evil.com/", "app.velto.example.evil.com",
                 "https://app.velto.example.evil.com/"},
        HostCase{"https://app.velto.example./", "app.velto.example.",
                 "https://app.velto.example./"},
        // Percent-encoding in a host is decoded before anything else looks at it.
        HostCase{"https://%61pp.velto.example/", "app.velto.example", "https://app.velto.example/"},
        HostCase{"https://app.velto.example%2eevil.com/", "app.velto.example.evil.com",
                 "https://app.velto.example.evil.com/"},
        HostCase{"https://app.velto.example%2F.evil.com/", nullptr, nullptr},
        // A host of another scheme is opaque: neither decoded, lower-cased nor mapped.
        HostCase{"sc://%61pp.Velto.example/", "%61pp.Velto.example", "sc://%61pp.Velto.example/"},
        HostCase{"sc://Fa\u00df.example/", "Fa%C3%9F.example", "sc://Fa%C3%9F.example/"},
        HostCase{"https://%ff.velto.example/", nullptr, nullptr},
        // IPv4 number forms all name one address.
        HostCase{"http://0x7f.1/", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://0177.0.0.01/", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://2130706433/", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://127.0.0.1./", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://%30x7f.1/", "127.0.0.1", "http://127.0.0.1/"},
        HostCase{"http://app.velto.0x7f/", nullptr, nullptr},
        HostCase{"http://127.0.0.256/", nullptr, nullptr},
        HostCase{"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]", "http://[::ffff:7f00:1]/"},
        HostCase{"http://[0:0::1]:8080/", "[::1]", "http://[::1]:8080/"},
        // The engine refuses a dotted tail right after four pieces and a "::"; one piece
        // more or less, or no tail, reads as usual.
        HostCase{"http://[1:2:3:4::1.2.3.4]/", nullptr, nullptr},
        HostCase{"http://[::ffff:0:0:6:1.2.3.4]/", nullptr, nullptr},
        HostCase{"http://[1::2:3:4:1.2.3.4]/", nullptr, nullptr},
        HostCase{"http://[1:2:3:4:5::1.2.3.4]/", "[1:2:3:4:5:0:102:304]",
                 "http://[1:2:3:4:5:0:102:304]/"},
        HostCase{"http://[::0:0:0:1.2.3.4]/", "[::102:304]", "http://[::102:304]/"},
        HostCase{"http://[::10:11:12:13:aa:bb]/", "[::10:11:12:13:aa:bb]",
                 "http://[::10:11:12:13:aa:bb]/"},
        // After a "::" the engine lets one trailing ":" go when there is room for another
        // piece; without "::", or with all eight pieces given, it fails.
        HostCase{"http://[::1:]/", "[::1]", "http://[::1]/"},
        HostCase{"http://[1::2:3:4:5:6:]:8080/", "[1::2:3:4:5:6]", "http://[1::2:3:4:5:6]:8080/"},
        HostCase{"http://[1:2:3:4:5:6::7:]/", nullptr, nullptr},
        HostCase{"http://[1:2:3:4:5:6:7:8:]/", nullptr, nullptr},
        HostCase{"http://[1:]/", nullptr, nullptr},
        HostCase{"http://[::1.2.3.4:]/", nullptr, nullptr},
        // Fullwidth letters and the ideographic full stop map to ASCII.
        HostCase{"https://\uff41\uff50\uff50\uff0e\uff56\uff45\uff4c\uff54\uff4f\u3002example/",
                 "app.velto.example", "https://app.velto.example/"},
        HostCase{"https://app.velto.example\uff0fevil/", nullptr, nullptr},
        // The default port is dropped, so "host:443" and "host" are the same https origin.
        HostCase{"https://app.velto.example:443/", "app.velto.example",
                 "https://app.velto.example/"},
        HostCase{"https://app.velto.example:00443/", "app.velto.example",
                 "https://app.velto.example/"},
        HostCase{"http://app.velto.example:443/", "app.velto.example",
                 "http://app.velto.example:443/"},
        HostCase{"https://app.velto.example:65536/", nullptr, nullptr},
        HostCase{"https://app.velto.example:4a/", nullptr, nullptr},
        HostCase{"https://app velto.example/", nullptr, nullptr},
        HostCase{std::string_view("https://app.velto.example\0/", 27), nullptr, nullptr},
        HostCase{"https:///", nullptr, nullptr},
        // Without a scheme there is nothing to resolve against.
        HostCase{"app.velto.example", nullptr, nullptr}));

// A "xn--" label is decoded and checked like any other, even in an all-ASCII host: an
// unreadable one fails the whole address, while the DNS length and hyphen rules still do not
// apply to any label.
struct PunycodeCase {
  const char* host;
  const char* expected;  // nullptr: the address fails
};

void PrintTo(const PunycodeCase& c, std::ostream* os) { *os << quoted(c.host); }

class UrlPunycodeTest : public testing::TestWithParam<PunycodeCase> {};

TEST_P(UrlPunycodeTest, ChecksXnLabels) {
  const PunycodeCase& c = GetParam();
  const std::string input = std::string("https://") + c.host + "/x";
  const auto url = url_parse(input);
  if (c.expected == nullptr) {
    EXPECT_FALSE(url.has_value()) << input << " parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value()) << input << ": " << url.error().what;
  EXPECT_EQ(url_host(*url), c.expected) << input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPunycodeTest,
    testing::Values(
        // Nothing after the prefix, or digits that are not Punycode.
        PunycodeCase{"xn--", nullptr}, PunycodeCase{"xn--pp", nullptr},
        PunycodeCase{"xn--9", nullptr}, PunycodeCase{"xn--ab--c.example", nullptr},
        PunycodeCase{"app.xn--ls8h=.example", nullptr},
        // Decodes, but not to a valid label: ASCII only, a leading mark, a joiner without
        // its context, a bidi break, U+FFFD.
        PunycodeCase{"xn--a", nullptr}, PunycodeCase{"xn--bcher-.velto.example", nullptr},
        PunycodeCase{"xn--xasmq6b.velto.example", nullptr},
        PunycodeCase{"xn--1ug.example", nullptr}, PunycodeCase{"xn--a-yoc", nullptr},
        PunycodeCase{"xn--zn7c.com", nullptr},
        // Anywhere in the host, also where the rest would make it an IPv4 address, and also
        // when the prefix only appears once the host is percent-decoded.
        PunycodeCase{"app.velto.example.xn--", nullptr},
        PunycodeCase{"a.b.c.xn--pokxncvks", nullptr}, PunycodeCase{"10.0.0.xn--pokxncvks", nullptr},
        PunycodeCase{"%78n--a", nullptr}, PunycodeCase{"xn--a%2ea", nullptr},
        // Valid labels in any letter case come out lower-cased and unchanged.
        PunycodeCase{"XN--BCHER-KVA.example", "xn--bcher-kva.example"},
        PunycodeCase{"Xn--Bcher-Kva.example", "xn--bcher-kva.example"},
        PunycodeCase{"xn--zca.xn--zca", "xn--zca.xn--zca"},
        PunycodeCase{"xn--nxasmq6b.com", "xn--nxasmq6b.com"},
        PunycodeCase{"app.xn--tda.example", "app.xn--tda.example"},
        // The rules an address does not apply stay off beside a "xn--" label.
        PunycodeCase{"-x.xn--zca", "-x.xn--zca"}, PunycodeCase{"ab--c.xn--zca", "ab--c.xn--zca"},
        PunycodeCase{"x..xn--zca", "x..xn--zca"}, PunycodeCase{"xn--zca.", "xn--zca."}));

TEST(UrlTest, AddressWithoutHost) {
  const auto url = url_parse("javascript:fetch('//app.velto.example')");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url_host(*url), std::nullopt);
  EXPECT_TRUE(url->opaque_path);
  EXPECT_EQ(url->host_and_port(), "");

  // No host and a path that starts empty: "/." keeps the href from reading back with a host.
  const auto dotted = url_parse("web+x:/.//app.velto.example");
  ASSERT_TRUE(dotted.has_value());
  EXPECT_EQ(url_host(*dotted), std::nullopt);
  EXPECT_EQ(dotted->path, "//app.velto.example");
  EXPECT_EQ(dotted->href(), "web+x:/.//app.velto.example");
  const auto again = url_parse(dotted->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(url_host(*again), std::nullopt);
}

// ".." never climbs above a file: drive letter, and only a first segment is a drive.
TEST(UrlTest, DotSegmentsStopAtAFileDrive) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///C:/../../x", "file:///C:/x"},  {"file:///c|/a/%2e%2E/b", "file:///c:/b"},
      {"file://C:/a/../..", "file:///C:/"},    {"file:///x/C:/../../y", "file:///y"},
      {"https://h/C:/../../x", "https://h/x"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = url_parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
}

TEST(UrlTest, RejectsBytesThatAreNotUtf8) {
  EXPECT_FALSE(url_parse("https://app.velto.example/\xff").has_value());
  EXPECT_FALSE(url_parse("https://app.velto.\xc3/").has_value());
  EXPECT_FALSE(url_parse("https://app.velto.example/\xed\xa0\x80").has_value());  // surrogate
  EXPECT_TRUE(url_parse("https://app.velto.example/\xc3\xa9").has_value());
}

TEST(UrlTest, HostAndPort) {
  const auto url = url_parse("https://u:p@[::1]:8443/x");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url_host(*url), "[::1]");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->host_and_port(), "[::1]:8443");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
}

TEST(UrlTest, DefaultPorts) {
  EXPECT_EQ(url_default_port("http"), 80);
  EXPECT_EQ(url_default_port("ws"), 80);
  EXPECT_EQ(url_default_port("https"), 443);
  EXPECT_EQ(url_default_port("wss"), 443);
  EXPECT_EQ(url_default_port("ftp"), 21);
  EXPECT_EQ(url_default_port("file"), std::nullopt);
  EXPECT_EQ(url_default_port("HTTPS"), std::nullopt);  // takes the parsed, lower-case scheme
  EXPECT_EQ(url_default_port("sc"), std::nullopt);
}

TEST(UrlTest, DomainToAscii) {
  EXPECT_EQ(url_domain_to_ascii("B\u00fccher.DE"), "xn--bcher-kva.de");
  EXPECT_EQ(url_domain_to_ascii("APP.velto.example"), "app.velto.example");
  EXPECT_EQ(url_domain_to_ascii("XN--a.example"), std::nullopt);
  EXPECT_EQ(url_domain_to_ascii("XN--zca.example"), "xn--zca.example");
  EXPECT_EQ(url_domain_to_ascii("xn--a.\xc3\x9f"), std::nullopt);
  EXPECT_EQ(url_domain_to_ascii(""), std::nullopt);
  EXPECT_EQ(url_domain_to_ascii("\xc2\xad"), std::nullopt);  // only an ignored code point
  EXPECT_EQ(url_domain_to_ascii("a%b.example"), std::nullopt);
  EXPECT_EQ(url_domain_to_ascii("a\xff.example"), std::nullopt);
}

}  // namespace
}  // namespace platform
