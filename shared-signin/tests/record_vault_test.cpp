// The shared record's rules and JSON, the vault on a real Secret Service (the test
// session's own gnome-keyring), the sign-in context, the log line and the switch.
//
// Records are compared with EXPECT_TRUE(a == b), and cases print only their names, so
// that no token or user id reaches a failure message.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support/dirvault_support.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/signin_context.hpp"
#include "shared_signin/signin_dir.hpp"
#include "shared_signin/signin_log.hpp"
#include "shared_signin/vault.hpp"

namespace velto::signin {
namespace {

using testing::EnvGuard;
using testing::TempDir;
namespace fs = std::filesystem;

// Sixteen characters, the shortest token the make cases accept (token_15 is refused). Several
// vault and JSON cases below spell the same text out inside literals, so a change here has to be
// made there too.
const std::string kToken16 = "abcdefgh12345678";
// All 69 characters a token may hold: 26 capitals, 26 small letters, 10 digits and 7 signs. At 69
// it also meets the length rule of 16 to 4096, so it serves as a valid token in make, round-trip
// and store cases.
const std::string kAllTokenChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-./=_~";

// ---- the record's rules ----

struct MakeCase {
  // Becomes the last part of the test's name, so it must be unique within its instantiation and
  // use just ASCII letters, digits and underscores.
  const char* name;
  std::string user_id, refresh_token;
  bool accepted;
  // GoogleTest finds this through argument-dependent lookup. Without it a failing case would be
  // printed as a dump of the object's raw bytes, which can include the characters of short strings
  // held inside the object.
  friend void PrintTo(const MakeCase& c, std::ostream* os) { *os << c.name; }
};

class RecordMake : public ::testing::TestWithParam<MakeCase> {};

// One body serves accepted and refused input. For an accepted pair it checks that both strings
// come back unchanged, so make must neither trim nor rewrite them.
TEST_P(RecordMake, AppliesTheRules) {
  const auto& c = GetParam();
  // The clock is read on both sides of make, so the stamp can be checked without knowing the exact
  // time. The bounds below are inclusive because all three reads may give the same value.
  const std::int64_t before = now_ms();
  const auto record = SharedRecord::make(c.user_id, c.refresh_token);
  const std::int64_t after = now_ms();
  // Compares in both directions, so a wrongly accepted case fails as well as a wrongly refused
  // one. It must be an ASSERT, because the lines below read through the optional.
  ASSERT_EQ(record.has_value(), c.accepted);
  // A case that was rightly refused has no record to look at and ends here.
  if (!record) return;
  EXPECT_EQ(record->v, 1);
  EXPECT_TRUE(record->user_id == c.user_id);
  EXPECT_TRUE(record->refresh_token == c.refresh_token);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, after);
  EXPECT_TRUE(record->valid());
}

// The length limits are tested on both sides: 64 and 65 for the user id, 15, 16, 4096 and 4097 for
// the token. Tokens refused for a character are long enough otherwise; "abcdefgh 2345678" has 16,
// so just the blank can be the cause. The literal in token_non_ascii is split because a hex escape
// takes in every hex digit after it, and "\xa92345678" would be one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordMake,
    ::testing::Values(MakeCase{"plain", "user_1-A", kToken16, true},
                      MakeCase{"user_id_64", std::string(64, 'u'), kToken16, true},
                      MakeCase{"user_id_65", std::string(65, 'u'), kToken16, false},
                      MakeCase{"user_id_empty", "", kToken16, false},
                      MakeCase{"user_id_full_stop", "a.b", kToken16, false},
                      MakeCase{"user_id_blank", "a b", kToken16, false},
                      MakeCase{"user_id_not_trimmed", " ab", kToken16, false},
                      MakeCase{"user_id_non_ascii", "\xc3\xa9t\xc3\xa9", kToken16, false},
                      MakeCase{"token_every_allowed_char", "u", kAllTokenChars, true},
                      MakeCase{"token_4096", "u", std::string(4096, 'k'), true},
                      MakeCase{"token_15", "u", std::string(15, 'k'), false},
                      MakeCase{"token_4097", "u", std::string(4097, 'k'), false},
                      MakeCase{"token_blank", "u", "abcdefgh 2345678", false},
                      MakeCase{"token_percent", "u", "abcdefgh%2345678", false},
                      MakeCase{"token_non_ascii", "u",
                               "abcdefgh\xc3\xa9"
                               "2345678",
                               false},
                      MakeCase{"token_newline", "u", kToken16 + "\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The character check stands apart from the length check: an empty token passes here, while make
// and valid also demand at least 16 characters.
TEST(RecordRules, TokenCharactersAloneIgnoreLength) {
  EXPECT_TRUE(valid_refresh_token_chars(""));
  EXPECT_TRUE(valid_refresh_token_chars(kAllTokenChars));
  for (const char c : std::string(" %!\"#$&'()*,:;<>?@[\\]^`{|}\t\x7f")) {
    // Each character is tested as a string of its own, so one refused character can't hide another
    // that slips through. The message shows its number, since the tab and 0x7F have no visible
    // form.
    EXPECT_FALSE(valid_refresh_token_chars(std::string(1, c))) << static_cast<int>(c);
  }
}

// A record with updated_at 0 is valid, so the time is no part of the rule. Changing v alone from 1
// to 2 makes the same record invalid.
TEST(RecordRules, ValidNeedsVersionOne) {
  SharedRecord record{1, "u", kToken16, 0};
  EXPECT_TRUE(record.valid());
  record.v = 2;
  EXPECT_FALSE(record.valid());
}

// ---- JSON ----

TEST(RecordJson, WritesCompactMembersInOrder) {
  // Fixes the exact bytes: member order, no blanks, and the time as a plain integer. Other clients
  // read this text from the credential store, and StoredSecretIsReadByOtherClients compares it
  // byte for byte.
  const SharedRecord record{1, "user-1", kToken16, 1700000000123};
  EXPECT_TRUE(record.to_json() == R"({"v":1,"user_id":"user-1","refresh_token":"abcdefgh12345678",)"
                                  R"("updated_at":1700000000123})");
  const SharedRecord negative{1, "u", kToken16, -5};
  EXPECT_TRUE(negative.to_json().ends_with(R"(,"updated_at":-5})"));
  // Neither "u_2" nor the token characters include white space, so any blank found in the text
  // would have come from the writer.
  const auto made = SharedRecord::make("u_2", kAllTokenChars);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->to_json().find_first_of(" \t\n\r"), std::string::npos);
  // The round trip covers every allowed token character, among them the slash, which JSON may
  // write plain or escaped. Either form has to read back as the same record.
  const auto back = SharedRecord::from_json(made->to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == *made);
}

struct FromJsonCase {
  const char* name;
  std::string text;
  // With a value, the record must match in all its fields, updated_at included.
  std::optional<SharedRecord> expected;  // none: a parse failure
  friend void PrintTo(const FromJsonCase& c, std::ostream* os) { *os << c.name; }
};

class RecordFromJson : public ::testing::TestWithParam<FromJsonCase> {};

TEST_P(RecordFromJson, ReadsTheTypedShape) {
  const auto& c = GetParam();
  const auto got = SharedRecord::from_json(c.text);
  // Presence is compared first. If the reader gave a record where none is expected, the test stops
  // here and does not read an empty expected below.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    EXPECT_TRUE(*got == *c.expected);
  }
}

// "tok" is far below the 16 characters a valid token needs. That is fine here, because these cases
// test the shape the reader takes and not the record's rules.
const SharedRecord kRec{1, "u1", "tok", 5};
// What the reader gives when the time is left out, in the object form and in the three-element
// array: updated_at becomes 0.
const SharedRecord kRecNoTime{1, "u1", "tok", 0};

// Unknown members are skipped whatever their value, even when repeated, as "x" is in one case; a
// known name given twice fails, even with equal values. v must be written as an integer from 0 to
// 255: 255 is read, while 256, -1, 1.0 and 1e0 fail. updated_at takes the whole signed 64-bit
// range, and one step beyond either end fails instead of wrapping. It may be absent, but null does
// not count as absent.
INSTANTIATE_TEST_SUITE_P(
    Object, RecordFromJson,
    ::testing::Values(
        FromJsonCase{"canonical", R"({"v":1,"user_id":"u1","refresh_token":"tok","updated_at":5})",
                     kRec},
        FromJsonCase{"other_order",
                     R"({"updated_at":5,"refresh_token":"tok","user_id":"u1","v":1})", kRec},
        FromJsonCase{"white_space_around",
                     " \t\r\n{ \"v\" : 1 ,\n\"user_id\":\"u1\",\"refresh_token\":\"tok\","
                     "\"updated_at\":5 }\n\t ",
                     kRec},
        FromJsonCase{"extra_members_of_any_value",
                     R"({"x":{"v":2,"user_id":["a",{"b":null}]},"v":1,"y":1.5,"z":null,)"
                     R"("user_id":"u1","w":[true,false],"refresh_token":"tok","x":"again",)"
                     R"("updated_at":5,"big":123456789012345678901234567890})",
                     kRec},
        FromJsonCase{"nested_names_are_not_fields",
                     R"({"v":1,"user_id":"u1","x":{"v":2,"user_id":"z","updated_at":null},)"
                     R"("refresh_token":"tok","updated_at":5})",
                     kRec},
        FromJsonCase{"updated_at_absent", R"({"v":1,"user_id":"u1","refresh_token":"tok"})",
                     kRecNoTime},
        FromJsonCase{"escapes_decoded",
                     R"({"v":1,"user_id":"u\u0031","refresh_token":"t\/\u006fk","updated_at":5})",
                     SharedRecord{1, "u1", "t/ok", 5}},
        FromJsonCase{
            "updated_at_smallest",
            R"({"v":1,"user_id":"u1","refresh_token":"tok","updated_at":-9223372036854775808})",
            SharedRecord{1, "u1", "tok", INT64_MIN}},
        FromJsonCase{
            "updated_at_largest",
            R"({"v":1,"user_id":"u1","refresh_token":"tok","updated_at":9223372036854775807})",
            SharedRecord{1, "u1", "tok", INT64_MAX}},
        // The reader does not validate: a readable v 2 is read, and the vault refuses it.
        FromJsonCase{"v_2_read", R"({"v":2,"user_id":"u1","refresh_token":"tok"})",
                     SharedRecord{2, "u1", "tok", 0}},
        FromJsonCase{"v_255", R"({"v":255,"user_id":"","refresh_token":""})",
                     SharedRecord{255, "", "", 0}},
        FromJsonCase{"v_256", R"({"v":256,"user_id":"u1","refresh_token":"tok"})", std::nullopt},
        FromJsonCase{"v_negative", R"({"v":-1,"user_id":"u1","refresh_token":"tok"})",
                     std::nullopt},
        FromJsonCase{"v_fraction", R"({"v":1.0,"user_id":"u1","refresh_token":"tok"})",
                     std::nullopt},
        FromJsonCase{"v_exponent", R"({"v":1e0,"user_id":"u1","refresh_token":"tok"})",
                     std::nullopt},
        FromJsonCase{"v_string", R"({"v":"1","user_id":"u1","refresh_token":"tok"})", std::nullopt},
        FromJsonCase{"v_bool", R"({"v":true,"user_id":"u1","refresh_token":"tok"})", std::nullopt},
        FromJsonCase{"updated_at_null",
                     R"({"v":1,"user_id":"u1","refresh_token":"tok","updated_at":null})",
                     std::nullopt},
        FromJsonCase{"updated_at_fraction",
                     R"({"v":1,"user_id":"u1","refresh_token":"tok","updated_at":5.5})",
                     std::nullopt},
        FromJsonCase{"updated_at_string",
                     R"({"v":1,"user_id":"u1","refresh_token":"tok","updated_at":"5"})",
                     std::nullopt},
        FromJsonCase{
            "updated_at_above_range",
            R"({"v":1,"user_id":"u1","refresh_token":"tok","updated_at":9223372036854775808})",
            std::nullopt},
        FromJsonCase{
            "updated_at_below_range",
            R"({"v":1,"user_id":"u1","refresh_token":"tok","updated_at":-9223372036854775809})",
            std::nullopt},
        FromJsonCase{"user_id_twice",
                     R"({"v":1,"user_id":"u1","user_id":"u1","refresh_token":"tok"})",
                     std::nullopt},
        FromJsonCase{"v_twice", R"({"v":1,"user_id":"u1","refresh_token":"tok","v":1})",
                     std::nullopt},
        FromJsonCase{
            "updated_at_twice",
            R"({"v":1,"user_id":"u1","refresh_token":"tok","updated_at":1,"updated_at":1})",
            std::nullopt},
        FromJsonCase{"refresh_token_missing", R"({"v":1,"user_id":"u1"})", std::nullopt},
        FromJsonCase{"v_missing", R"({"user_id":"u1","refresh_token":"tok"})", std::nullopt},
        FromJsonCase{"user_id_number", R"({"v":1,"user_id":7,"refresh_token":"tok"})",
                     std::nullopt},
        FromJsonCase{"user_id_null", R"({"v":1,"user_id":null,"refresh_token":"tok"})",
                     std::nullopt},
        FromJsonCase{"refresh_token_object", R"({"v":1,"user_id":"u1","refresh_token":{}})",
                     std::nullopt},
        FromJsonCase{"lone_surrogate", R"({"v":1,"user_id":"\ud800","refresh_token":"tok"})",
                     std::nullopt},
        FromJsonCase{"raw_bytes_not_utf8",
                     "{\"v\":1,\"user_id\":\"u\xff\",\"refresh_token\":\"t\"}", std::nullopt},
        FromJsonCase{"raw_control_char", "{\"v\":1,\"user_id\":\"u\x01\",\"refresh_token\":\"t\"}",
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The array form goes by position: v, user_id, refresh_token, then an optional updated_at. Three
// elements give time 0 and four set it. A fifth is refused, unlike an extra member in the object
// form, and null in fourth place is refused as in an object.
INSTANTIATE_TEST_SUITE_P(
    Array, RecordFromJson,
    ::testing::Values(FromJsonCase{"three", R"([1,"u1","tok"])", kRecNoTime},
                      FromJsonCase{"four", R"( [ 1 , "u1" , "tok" , 5 ] )", kRec},
                      FromJsonCase{"five", R"([1,"u1","tok",5,6])", std::nullopt},
                      FromJsonCase{"five_nested", R"([1,"u1","tok",5,[]])", std::nullopt},
                      FromJsonCase{"two", R"([1,"u1"])", std::nullopt},
                      FromJsonCase{"empty", "[]", std::nullopt},
                      FromJsonCase{"updated_at_null", R"([1,"u1","tok",null])", std::nullopt},
                      FromJsonCase{"v_string", R"(["1","u1","tok"])", std::nullopt},
                      FromJsonCase{"nested_element", R"([1,["u1"],"tok"])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole text must be one JSON value with nothing but JSON white space around it. A form feed
// or a NUL after the closing brace is not such white space. The NUL is appended as a one-character
// std::string, because a string made from a plain literal would end before it.
INSTANTIATE_TEST_SUITE_P(
    NotARecord, RecordFromJson,
    ::testing::Values(
        FromJsonCase{"empty", "", std::nullopt}, FromJsonCase{"blank", " \n", std::nullopt},
        FromJsonCase{"not_json", "not json", std::nullopt},
        FromJsonCase{"string", R"("{}")", std::nullopt}, FromJsonCase{"number", "1", std::nullopt},
        FromJsonCase{"null", "null", std::nullopt},
        FromJsonCase{"unclosed", R"({"v":1,"user_id":"u1","refresh_token":"tok")", std::nullopt},
        FromJsonCase{"trailing_comma", R"({"v":1,"user_id":"u1","refresh_token":"tok",})",
                     std::nullopt},
        FromJsonCase{"text_after", R"({"v":1,"user_id":"u1","refresh_token":"tok"} x)",
                     std::nullopt},
        FromJsonCase{"second_value_after", R"({"v":1,"user_id":"u1","refresh_token":"tok"}{})",
                     std::nullopt},
        FromJsonCase{
            "nul_after",
            std::string(R"({"v":1,"user_id":"u1","refresh_token":"tok"})") + std::string(1, '\0'),
            std::nullopt},
        FromJsonCase{"form_feed_after", "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"t\"}\f",
                     std::nullopt},
        FromJsonCase{"byte_order_mark",
                     "\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"t\"}",
                     std::nullopt},
        FromJsonCase{"comment", R"({"v":1,/* c */"user_id":"u1","refresh_token":"tok"})",
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the vault on the test session's Secret Service ----

constexpr char kAttrs[] = "service ox.velto.desktop.signin username shared";

// The -1 stands for a command that could not be started or did not exit normally, so it can't be
// mistaken for a real exit code of 0 to 255.
struct ShellResult {
  int exit_code = -1;
  std::string output;
};

// Runs a command through the system shell, so quotes, pipes and redirections in it take effect.
// Just its standard output is collected; callers that need error text add 2>&1 themselves.
ShellResult shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // The output has been read to its end before this. Closing earlier could kill a command that is
  // still writing, and its exit code would be lost.
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code. A command ended by a signal has no code and is
  // reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Each case starts with the shared entry removed and removes it again at the end, because all of
// them work on the same service and account in one keyring.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before anything that touches the keyring. The remove at the end of this method
    // would otherwise delete the sign-in entry of whoever runs the tests.
    if (auto why = testing::not_isolated()) GTEST_SKIP() << *why;
    // Created here and not with the fixture, so that it exists just when the session was found to
    // be isolated. TearDown relies on that.
    keyring_.emplace();
    ASSERT_TRUE(keyring_->held());
    ASSERT_EQ(shell("command -v secret-tool >/dev/null").exit_code, 0) << "secret-tool missing";
    // Clears what an interrupted run may have left, since several cases count the matching items.
    ASSERT_TRUE(Vault::shared().remove().has_value());
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test. An empty keyring_ then means the
    // session was not isolated, and nothing may be removed.
    if (keyring_) (void)Vault::shared().remove();
  }

  // Stores `secret` from outside, as another application of the ecosystem would.
  void store_from_outside(const std::string& secret) {
    // secret-tool reads the secret from standard input. Going through a file keeps quotes,
    // newlines and bytes that are not UTF-8 away from the shell, so the stored bytes are exactly
    // those given.
    const auto file = tmp_.path() / "secret";
    testing::write_file(file, secret);
    // A failed ASSERT in a helper returns from the helper alone. The calling test is marked as
    // failed but runs on.
    ASSERT_EQ(
        shell(std::string("secret-tool store --label=x ") + kAttrs + " < '" + file.string() + "'")
            .exit_code,
        0);
  }
  ShellResult lookup_from_outside() {
    // Error text is dropped, so the output holds nothing but the secret and can be compared as a
    // whole. The exit code tells whether an item was found.
    return shell(std::string("secret-tool lookup ") + kAttrs + " 2>/dev/null");
  }
  // The items found by service and account, each as its "name = value" lines, secrets left out.
  std::vector<std::string> items_from_outside() {
    // Both streams are merged, so messages can appear in the listing as well. Lines before the
    // first item's header are dropped below.
    const auto listing = shell(std::string("secret-tool search --all ") + kAttrs + " 2>&1");
    std::vector<std::string> items;
    std::size_t pos = 0;
    while (pos < listing.output.size()) {
      auto end = listing.output.find('\n', pos);
      // A last line without a newline still counts. pos then becomes one more than the size, which
      // ends the loop.
      if (end == std::string::npos) end = listing.output.size();
      const std::string line = listing.output.substr(pos, end - pos);
      pos = end + 1;
      // A line that starts with a bracket is the header of the next item, so the number of headers
      // is the number of items.
      if (line.starts_with("[")) items.emplace_back();
      // Drops the line that holds the secret, so a failure message that prints an item does not
      // show it. The test on items skips whatever comes before the first header.
      if (!items.empty() && !line.starts_with("secret = ")) items.back() += line + "\n";
    }
    return items;
  }

  // Also serves as the sign that SetUp got past the isolation check.
  std::optional<testing::SessionKeyringLock> keyring_;
  TempDir tmp_;
};

TEST_F(VaultTest, SharedIdentityIsTheEcosystemEntry) {
  const Vault vault = Vault::shared();
  EXPECT_EQ(vault.service, "ox.velto.desktop.signin");
  EXPECT_EQ(vault.account, "shared");
  // An empty service or account is refused by entry() and by store(). The extra parentheses keep
  // the commas inside the braces from splitting the macro's argument.
  EXPECT_FALSE((Vault{"", "shared"}.entry().has_value()));
  EXPECT_FALSE((Vault{"ox.velto.desktop.signin", ""}.store("x").has_value()));
}

TEST_F(VaultTest, StoredSecretIsReadByOtherClients) {
  const auto record = SharedRecord::make("user-1", kAllTokenChars);
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(Vault::shared().store(record->to_json()).has_value());

  const auto outside = lookup_from_outside();
  EXPECT_EQ(outside.exit_code, 0);
  // A byte-for-byte comparison: store must write the text as given, with no newline or other
  // wrapping.
  EXPECT_TRUE(outside.output == record->to_json());
  const auto items = items_from_outside();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].find("label = Velto shared sign-in\n"), std::string::npos);

  const auto loaded = Vault::shared().load();
  // load has two levels. The outer one tells whether the store could be asked at all, the inner
  // one whether it held a usable record. Both must be checked before the double dereference.
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_TRUE(**loaded == *record);
}

TEST_F(VaultTest, LoadsARecordStoredByAnotherClient) {
  // The members stand in another order than to_json writes and updated_at is missing, so the
  // expected record has time 0.
  store_from_outside(R"({"user_id":"user-2","refresh_token":"abcdefgh12345678","v":1})");
  const auto loaded = Vault::shared().load();
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_TRUE(**loaded == (SharedRecord{1, "user-2", kToken16, 0}));
}

TEST_F(VaultTest, StoreReplacesAnotherClientsItemInsteadOfAddingOne) {
  // Starts from an item in the array form that secret-tool created. store has to find it by
  // service and account and replace it; otherwise two items would match and a reader could get the
  // old one.
  store_from_outside(R"([1,"user-2","abcdefgh12345678",1])");
  const SharedRecord record{1, "user-3", kToken16 + "x", 2};
  ASSERT_TRUE(Vault::shared().store(record.to_json()).has_value());
  EXPECT_EQ(items_from_outside().size(), 1u);
  EXPECT_TRUE(lookup_from_outside().output == record.to_json());
  // A second store now meets the item written by store itself, which must be replaced as well. The
  // tokens end in x and y, so the final load shows which write it read.
  const SharedRecord again{1, "user-3", kToken16 + "y", 3};
  ASSERT_TRUE(Vault::shared().store(again.to_json()).has_value());
  EXPECT_EQ(items_from_outside().size(), 1u);
  const auto loaded = Vault::shared().load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_TRUE(**loaded == again);
}

TEST_F(VaultTest, RemoveThenLoadGivesNoRecordNotAFailure) {
  ASSERT_TRUE(Vault::shared().store(SharedRecord{1, "u", kToken16, 1}.to_json()).has_value());
  ASSERT_TRUE(Vault::shared().remove().has_value());
  // secret-tool exits with 1 when nothing matches, which confirms from outside that the item is
  // gone.
  EXPECT_EQ(lookup_from_outside().exit_code, 1);
  const auto loaded = Vault::shared().load();
  ASSERT_TRUE(loaded.has_value()) << "no entry must not be a failure";
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(Vault::shared().remove().has_value()) << "removing nothing succeeds";
}

TEST_F(VaultTest, UnreadableOrInvalidTextReadsAsNoRecordAndStays) {
  // Refused in turn for: version 2, no JSON, a name given twice, a missing token, text after the
  // value, a null time, a full stop in the user id, a token of 5 characters, and a fifth array
  // element. Some fail in the reader and others read well but break the record's rules; load gives
  // the same answer for both.
  const std::vector<std::string> texts = {
      R"({"v":2,"user_id":"u","refresh_token":"abcdefgh12345678"})",
      "not json",
      R"({"v":1,"user_id":"u","user_id":"u","refresh_token":"abcdefgh12345678"})",
      R"({"v":1,"user_id":"u"})",
      R"({"v":1,"user_id":"u","refresh_token":"abcdefgh12345678"} x)",
      R"({"v":1,"user_id":"u","refresh_token":"abcdefgh12345678","updated_at":null})",
      R"({"v":1,"user_id":"u.x","refresh_token":"abcdefgh12345678"})",
      R"({"v":1,"user_id":"u","refresh_token":"short"})",
      R"([1,"u","abcdefgh12345678",1,2])",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each store replaces the item of the round before, because its attributes are the same, so
    // nothing has to be removed in between.
    store_from_outside(texts[i]);
    const auto loaded = Vault::shared().load();
    ASSERT_TRUE(loaded.has_value()) << "case " << i;
    EXPECT_FALSE(loaded->has_value()) << "case " << i;
    // load must leave the item as it was. Another client may be able to read a text that this code
    // can't.
    EXPECT_TRUE(lookup_from_outside().output == texts[i]) << "case " << i;
  }
}

TEST_F(VaultTest, SecretThatIsNotUtf8IsAFailure) {
  // Bytes that are not UTF-8 are a failure, in contrast to the cases above, where readable but
  // unusable text counts as no record.
  store_from_outside("{\"v\":1,\"user_id\":\"u\xff\xfe\"}");
  const auto loaded = Vault::shared().load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_FALSE(loaded.error().empty());
}

// Runs in a child inside a D-Bus session where no Secret Service can start.
TEST(DirVaultChild, VaultUnavailableWorker) {
  // An ordinary run of the whole test binary also reaches this test, and there it skips. It does
  // its work when UnreachableStoreIsAFailure starts the binary again with this role set.
  if (!testing::child_role_is("vault-unavailable")) GTEST_SKIP() << "runs only as a child";
  const auto loaded = Vault::shared().load();
  // An unreachable store must stay apart from an empty one, or a caller would take the user for
  // signed out when the store merely could not be asked.
  ASSERT_FALSE(loaded.has_value()) << "must be a failure, not no record";
  EXPECT_NE(loaded.error().find("org.freedesktop.secrets"), std::string::npos);
  const auto stored = Vault::shared().store(SharedRecord{1, "u", kToken16, 1}.to_json());
  ASSERT_FALSE(stored.has_value());
  EXPECT_FALSE(stored.error().empty());
  const auto removed = Vault::shared().remove();
  ASSERT_FALSE(removed.has_value());
  EXPECT_FALSE(removed.error().empty());
}

TEST_F(VaultTest, UnreachableStoreIsAFailure) {
  // The child gets a message bus of its own with this configuration, so the bus of the test
  // session is left alone.
  const auto config = testing::write_bus_without_services(tmp_.path());
  const auto child = testing::run_self(
      "DirVaultChild.VaultUnavailableWorker", {{testing::kChildRole, "vault-unavailable"}},
      {"dbus-run-session", "--config-file=" + config.string(), "--"});
  EXPECT_TRUE(testing::child_passed(child)) << child.output;
}

// ---- the vault on a locked collection ----
//
// Locking is seen by every client of a session, so these cases run in a child with a
// Secret Service of its own (tools/test-session), never in the session other tests share.

constexpr char kLocked[] = "the credential store is locked";

// The object paths of the items that match service and account, as (unlocked, locked),
// asked of the service directly so that nothing is unlocked on the way.
std::pair<std::string, std::string> item_paths_from_outside() {
  // Asks the service's D-Bus interface through gdbus. SearchItems returns two lists of paths, and
  // the attributes must be the same service and username as in kAttrs.
  const auto out = shell(
      "gdbus call --session --dest org.freedesktop.secrets --object-path "
      "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.SearchItems "
      "\"{'service': 'ox.velto.desktop.signin', 'username': 'shared'}\" 2>&1");
  // "([objectpath '/a'], @ao [])": the first list holds the unlocked items.
  const auto split = out.output.find("], ");
  // On a failed call both parts are non-empty, so the checks that expect an empty list of unlocked
  // items can't pass by accident.
  if (out.exit_code != 0 || split == std::string::npos) return {"?", "?"};
  auto paths = [](std::string part) {
    // An empty list is printed as "@ao []" without the word objectpath, and becomes an empty
    // string. Any other list is returned as printed, since callers just ask whether it is empty.
    return part.find("objectpath") == std::string::npos ? std::string() : part;
  };
  // The split falls at the end of the first list. "(@ao [], [objectpath '/b'])" gives an empty
  // first part and a second part that holds the path.
  return {paths(out.output.substr(0, split)), paths(out.output.substr(split))};
}

// The exit code says that the call went through, not that anything was locked, so the caller also
// looks at the list of unlocked items.
int lock_login_collection() {
  return shell(
             "gdbus call --session --dest org.freedesktop.secrets --object-path "
             "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
             "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null 2>&1")
      .exit_code;
}

TEST(DirVaultChild, VaultLockedWorker) {
  if (!testing::child_role_is("vault-locked")) GTEST_SKIP() << "runs only as a child";
  // A failure here and not a skip: the child was started for this purpose, and locking the
  // collection of a real session would shut out its other clients.
  ASSERT_EQ(testing::not_isolated(), std::nullopt);
  TempDir tmp;
  // Written by another client: service and account, no schema attribute.
  const SharedRecord record{1, "user-9", kToken16, 42};
  testing::write_file(tmp.path() / "secret", record.to_json());
  ASSERT_EQ(shell(std::string("secret-tool store --label=x ") + kAttrs + " < '" +
                  (tmp.path() / "secret").string() + "'")
                .exit_code,
            0);
  ASSERT_EQ(lock_login_collection(), 0);
  // Checks the premise. With an item still unlocked, the failures expected below would say nothing
  // about locking.
  ASSERT_TRUE(item_paths_from_outside().first.empty()) << "the collection did not lock";

  const auto loaded = Vault::shared().load();
  // The message reads loaded's value, which is allowed because it is evaluated just when the
  // assertion fails, and then loaded holds one.
  ASSERT_FALSE(loaded.has_value())
      << "a locked item read as " << (loaded->has_value() ? "a record" : "no record");
  EXPECT_EQ(loaded.error(), kLocked);
  // A remove that passed over locked items and reported success would let a caller believe the
  // user was signed out while the record was still there.
  const auto removed = Vault::shared().remove();
  ASSERT_FALSE(removed.has_value()) << "remove reported success on a locked item";
  EXPECT_EQ(removed.error(), kLocked);
  EXPECT_FALSE(Vault::shared().store(SharedRecord{1, "u", kToken16, 1}.to_json()).has_value());
  // After a load, a remove and a store, the item must still exist and still be locked, so none of
  // the three may unlock it on the way.
  const auto [unlocked, locked] = item_paths_from_outside();
  EXPECT_TRUE(unlocked.empty());
  EXPECT_FALSE(locked.empty()) << "the locked item is gone";

  // Unlocking needs a prompt over D-Bus; a daemon that replaces this one opens the keyring
  // with the password instead. The new daemon knows nothing of the old one's sessions, so
  // the cached proxy goes too, as it would with a new process.
  ASSERT_EQ(shell("printf pw | gnome-keyring-daemon --replace --unlock --components=secrets "
                  "--daemonize >/dev/null 2>&1")
                .exit_code,
            0);
  bool reopened = false;
  // Waits for the new daemon in up to 100 rounds with 50 ms between them, about five seconds
  // besides the time of the calls.
  for (int i = 0; i < 100 && !reopened; ++i) {
    reopened = !item_paths_from_outside().first.empty();
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(reopened) << "the keyring did not unlock again";
  secret_service_disconnect();

  const auto again = Vault::shared().load();
  ASSERT_TRUE(again.has_value()) << again.error();
  ASSERT_TRUE(again->has_value());
  // Compares the whole record, updated_at 42 included, so the refused store above must not have
  // changed it either.
  EXPECT_TRUE(**again == record);
  ASSERT_TRUE(Vault::shared().remove().has_value());
  EXPECT_EQ(shell(std::string("secret-tool lookup ") + kAttrs + " >/dev/null 2>&1").exit_code, 1);
}

TEST(VaultLocked, LockedItemIsAFailureAndStays) {
  // The wrapper script gives the child its own session, so the daemon that gets locked and
  // replaced there is not the one the other tests use.
  const auto child =
      testing::run_self("DirVaultChild.VaultLockedWorker",
                        {{testing::kChildRole, "vault-locked"}, {"VELTO_NO_DISPLAY", "1"}},
                        {VELTO_SOURCE_DIR "/tools/test-session"});
  EXPECT_TRUE(testing::child_passed(child)) << child.output;
}

// Two items match when another client added an attribute of its own; remove takes both.
TEST_F(VaultTest, RemoveDeletesEveryMatchingItem) {
  store_from_outside(SharedRecord{1, "u", kToken16, 1}.to_json());
  const auto file = tmp_.path() / "second";
  testing::write_file(file, SharedRecord{1, "u", kToken16, 2}.to_json());
  // The additional attribute makes this a separate item and not a replacement of the first. A
  // search by service and account matches both, since an item may have more attributes than were
  // asked for.
  ASSERT_EQ(shell(std::string("secret-tool store --label=y ") + kAttrs + " extra 1 < '" +
                  file.string() + "'")
                .exit_code,
            0);
  // Checks that there really are two items; with one, the test would pass without showing anything
  // about the second.
  ASSERT_EQ(items_from_outside().size(), 2u);
  ASSERT_TRUE(Vault::shared().remove().has_value());
  EXPECT_TRUE(items_from_outside().empty());
  const auto loaded = Vault::shared().load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

// ---- the sign-in context, the switch and the log ----

TEST(SigninContextTest, MakeFillsTheSharedValues) {
  // Holds the shared defaults in place: the shared vault entry, 3 seconds for the lock, 4 to
  // connect and 8 for a whole request. The connect limit has to stay below the total to have any
  // effect of its own.
  const auto ctx = SigninContext::make("/some/dir", "https://app.velto.example");
  EXPECT_EQ(ctx.vault.service, "ox.velto.desktop.signin");
  EXPECT_EQ(ctx.vault.account, "shared");
  EXPECT_EQ(ctx.dir, fs::path("/some/dir"));
  EXPECT_EQ(ctx.lock_timeout, std::chrono::seconds(3));
  EXPECT_EQ(ctx.http.base_url(), "https://app.velto.example");
  EXPECT_EQ(ctx.http.timeouts().connect, std::chrono::seconds(4));
  EXPECT_EQ(ctx.http.timeouts().total, std::chrono::seconds(8));
}

struct SwitchCase {
  const char* name;
  // No value means that the variable is unset, which is tested apart from a variable set to an
  // empty text. Both leave the switch on.
  std::optional<std::string> value;
  bool enabled;
  friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
};

class SharedSigninSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SharedSigninSwitch, OnlyZeroTurnsItOff) {
  EnvGuard env;
  env.set("VELTO_SHARED_SIGNIN", GetParam().value);
  EXPECT_EQ(shared_signin_enabled(), GetParam().enabled);
  // Read afresh: a changed value counts at once.
  env.set("VELTO_SHARED_SIGNIN", GetParam().enabled ? "0" : "1");
  // The second value is the opposite of the first, so an implementation that kept its first answer
  // would fail in every case.
  EXPECT_EQ(shared_signin_enabled(), !GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedSigninSwitch,
    ::testing::Values(SwitchCase{"unset", std::nullopt, true}, SwitchCase{"empty", "", true},
                      SwitchCase{"one", "1", true}, SwitchCase{"double_zero", "00", true},
                      SwitchCase{"false", "false", true}, SwitchCase{"no", "no", true},
                      SwitchCase{"not_utf8", "0\xff", true}, SwitchCase{"zero", "0", false},
                      SwitchCase{"zero_blanks", " 0 ", false},
                      SwitchCase{"zero_newline", "0\n", false},
                      SwitchCase{"zero_unicode_space", "\u20030\u00a0", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Captures what this process writes to standard error while it lives.
class StderrCapture {
 public:
  // Works on the descriptor and not on the stream, so it catches direct writes as well as stdio
  // output, from every thread of the process.
  explicit StderrCapture(const fs::path& file) {
    // Text still buffered belongs to the old target and has to go out before the switch.
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    // Descriptor 2 now refers to the open file itself, so this second one is no longer needed.
    close(fd);
  }
  ~StderrCapture() {
    // Must come before the restore, or buffered text meant for the file would go to the real
    // standard error.
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST(SigninLog, WritesWholePrefixedLinesFromManyThreads) {
  TempDir tmp;
  const auto file = tmp.path() / "stderr";
  // 8 times 200 gives 1600 lines of 3025 bytes each, newline included, nearly 5 MB. Lines this
  // long and this many make it likely that a writer using several small writes gets caught mixing
  // them.
  constexpr int kThreads = 8, kLines = 200;
  {
    StderrCapture capture(file);
    // Written before any thread starts, so it is known to be the first line. The arrow must come
    // out as its three UTF-8 bytes, which the expected text below spells out.
    signin_log("start: shared session \u2192 ticket hand-off");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread fills its lines with a letter of its own, from a for thread 0 to h for
        // thread 7, so a piece from another thread changes the line. t is captured by value
        // because the loop goes on changing it.
        const std::string text = "thread " + std::to_string(t) + " " + std::string(3000, 'a' + t);
        for (int i = 0; i < kLines; ++i) signin_log(text);
      });
    }
    // The threads must end while the capture still lives; a later line would go to the real
    // standard error and be missing from the file.
    for (auto& thread : threads) thread.join();
  }
  const std::string out = testing::read_file(file);
  const std::string first = "[velto-signin] start: shared session \xe2\x86\x92 ticket hand-off\n";
  ASSERT_TRUE(out.starts_with(first));
  // The order between threads is not fixed, so lines are counted by content and not compared by
  // position.
  std::multiset<std::string> lines;
  for (std::size_t pos = first.size(); pos < out.size();) {
    const auto end = out.find('\n', pos);
    // The last line needs its newline too; a text cut off at the end fails here.
    ASSERT_NE(end, std::string::npos);
    lines.insert(out.substr(pos, end - pos));
    pos = end + 1;
  }
  // With the count per thread below, this proves the file holds the expected lines and nothing
  // else: a split line would add to the total, a merged one would lower it.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    const std::string expected =
        "[velto-signin] thread " + std::to_string(t) + " " + std::string(3000, 'a' + t);
    EXPECT_EQ(lines.count(expected), static_cast<std::size_t>(kLines)) << "thread " << t;
  }
}

}  // namespace
}  // namespace velto::signin
