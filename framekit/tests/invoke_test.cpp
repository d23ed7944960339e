/*
 * Checks how a command reads its arguments from an Invocation and how its answer gets back to the
 * page. Tests build an invocation whose responder records replies, then compare the value read or
 * the replies that arrived. A table of cases drives the argument readers through one switch,
 * read_as_text, and expects either a value or an exact error text. The later tests hold to one
 * rule: an invocation is answered once, by the first respond or by a rejection when it is dropped,
 * also across moves and threads.
 */
#include "framekit/invoke.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <variant>

#include "framekit/shell.hpp"

namespace framekit {
namespace {

using nlohmann::json;

// Records every answer that reaches the page.
struct Answers {
  std::vector<Reply> replies;
  // The callback holds a pointer to this object, so an Answers must stay in place and outlive the
  // invocations it serves, which may still send a rejection when destroyed. Declared before the
  // invocation in a test, it is destroyed after it.
  Invocation::Responder responder() {
    return [this](Reply reply) { replies.push_back(std::move(reply)); };
  }
};

// Builds an invocation labelled main. With bytes set it carries a raw payload next to args; the
// three values in it do not matter, since the readers refuse such a call whatever args holds.
Invocation make(std::string command, json args, Answers& answers, bool bytes = false) {
  std::optional<std::vector<uint8_t>> payload;
  if (bytes) payload = std::vector<uint8_t>{1, 2, 3};
  return Invocation(std::move(command), std::move(args), std::move(payload), "main", true,
                    "https://localhost", answers.responder());
}

// Lets a table row pick a reader at run time. shell_arg takes its kind as a template argument, so
// read_as_text has to map each enumerator to a kind.
enum class Reader {
  string,
  opt_string,
  opt_number,
  number,
  u64,
  opt_u64,
  opt_f32,
  object,
  opt_value
};

using Read = std::variant<std::monostate, std::string, double, std::uint64_t, float, json>;

// One row of the reader table: args and bytes shape the call, and the last two fields say what
// must come of it. A row expects either a value or an error, and a row that sets neither expects
// success with nothing read, as for an optional key that is absent or null.
struct ReaderCase {
  const char* name;
  Reader reader;
  json args;
  bool bytes = false;
  // The value read (none for an absent optional), or the error text.
  Read value{};
  // Empty means the read must succeed; only then is value compared.
  std::string error{};
};

// Reads with one kind; `value` is left empty for an absent optional.
template <class Kind, class Convert>
std::string read_with(const Invocation& inv, std::string_view key, Read& value, Convert convert) {
  // Holds either what the reader gave or its error text. On an error convert is not called, so
  // value keeps its initial monostate.
  auto got = shell_arg<Kind>(inv, key);
  if (!got) return got.error();
  // Texts, objects and raw values refer into the invocation's own JSON, so convert copies them
  // into value, which can then be compared on its own.
  convert(*got, value);
  return {};
}

// Runs the reader named by the enumerator and returns its error text, or an empty string on
// success. Each case also settles which alternative of Read is filled. That matters because
// variants holding different alternatives compare unequal: a double 12.0 would not equal the
// std::uint64_t 12 that a row expects.
std::string read_as_text(Reader reader, const Invocation& inv, std::string_view key, Read& value) {
  // Serves the optional number kinds, whose content can be assigned as it is. An empty optional
  // leaves out untouched, which is how a row sees that nothing was read.
  const auto optional = [](const auto& got, Read& out) {
    if (got) out = *got;
  };
  switch (reader) {
    case Reader::string:
      return read_with<arg::Text>(inv, key, value,
                                  [](const auto& got, Read& out) { out = got.get(); });
    case Reader::opt_string:
      return read_with<arg::OptText>(inv, key, value, [](const auto& got, Read& out) {
        // Built explicitly as std::string so that the variant takes its string alternative, the
        // one the rows compare with.
        if (got) out = std::string(*got);
      });
    case Reader::opt_number:
      return read_with<arg::OptNumber>(inv, key, value, optional);
    case Reader::number:
      return read_with<arg::Number>(inv, key, value, [](double got, Read& out) { out = got; });
    case Reader::u64:
      return read_with<arg::U64>(inv, key, value, [](std::uint64_t got, Read& out) { out = got; });
    case Reader::opt_u64:
      return read_with<arg::OptU64>(inv, key, value, optional);
    case Reader::opt_f32:
      return read_with<arg::OptF32>(inv, key, value, optional);
    case Reader::object:
      return read_with<arg::Object>(inv, key, value,
                                    [](const auto& got, Read& out) { out = got.get(); });
    case Reader::opt_value:
      // This kind gives a plain pointer instead of an optional, null when the key is absent or its
      // value is null.
      return read_with<arg::OptValue>(inv, key, value, [](const json* got, Read& out) {
        if (got) out = *got;
      });
  }
  // Reached only by a value outside the enumeration; as no row expects this text, such a case
  // would fail.
  return "unreachable";
}

class ArgumentReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ArgumentReaderTest, ReadsOrGivesTheInvalidArgsText) {
  const ReaderCase& c = GetParam();
  Answers answers;
  // The command tts_speak and the key text are the same for every row because the expected
  // messages below spell out both names.
  Invocation inv = make("tts_speak", c.args, answers, c.bytes);
  Read value;
  const std::string error = read_as_text(c.reader, inv, "text", value);
  EXPECT_EQ(error, c.error);
  // After an error there is no value to judge, so only the text counts.
  if (c.error.empty()) {
    EXPECT_EQ(value, c.value);
  }
  inv.respond(json());  // answered, so the drop does not add a rejection
}

// Strings at namespace scope are initialised from top to bottom within a file, so this one must
// stay above kMissing and kBytes, which are built from it.
const std::string kPrefix = "invalid args `text` for command `tts_speak`: ";
const std::string kMissing = kPrefix + "command tts_speak missing required key text";
const std::string kBytes =
    kPrefix +
    "command tts_speak expected a value for key text but the IPC call used a bytes payload";
// Gives the full text for a value of the wrong type. For the integer 5 where a string is wanted,
// it is the prefix followed by "invalid type: integer `5`, expected a string".
std::string mismatch(const std::string& found, const char* expected) {
  return kPrefix + "invalid type: " + found + ", expected " + expected;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ArgumentReaderTest,
    ::testing::Values(
        ReaderCase{"StringPresent", Reader::string, {{"text", "hi"}}, false, std::string("hi")},
        ReaderCase{"StringEmptyIsAValue", Reader::string, {{"text", ""}}, false, std::string()},
        ReaderCase{"StringAbsent", Reader::string, json::object(), false, {}, kMissing},
        ReaderCase{"StringNull",
                   Reader::string,
                   {{"text", nullptr}},
                   false,
                   {},
                   mismatch("null", "a string")},
        ReaderCase{"StringGivenTrue",
                   Reader::string,
                   {{"text", true}},
                   false,
                   {},
                   mismatch("boolean `true`", "a string")},
        ReaderCase{"StringGivenInteger",
                   Reader::string,
                   {{"text", 5}},
                   false,
                   {},
                   mismatch("integer `5`", "a string")},
        ReaderCase{"StringGivenNegativeInteger",
                   Reader::string,
                   {{"text", -3}},
                   false,
                   {},
                   mismatch("integer `-3`", "a string")},
        ReaderCase{"StringGivenFloat",
                   Reader::string,
                   {{"text", 1.5}},
                   false,
                   {},
                   mismatch("floating point `1.5`", "a string")},
        ReaderCase{"StringGivenWholeFloat",
                   Reader::string,
                   json::parse(R"({"text":3.0})"),
                   false,
                   {},
                   mismatch("floating point `3.0`", "a string")},
        ReaderCase{"StringGivenArray",
                   Reader::string,
                   {{"text", json::array({1})}},
                   false,
                   {},
                   mismatch("sequence", "a string")},
        ReaderCase{"StringGivenObject",
                   Reader::string,
                   {{"text", {{"a", 1}}}},
                   false,
                   {},
                   mismatch("map", "a string")},
        ReaderCase{"StringFromBytes", Reader::string, {{"text", "hi"}}, true, {}, kBytes},
        ReaderCase{
            "StringArgsNotAnObject", Reader::string, json::array({"text"}), false, {}, kMissing},
        ReaderCase{
            "OptStringPresent", Reader::opt_string, {{"text", "fa"}}, false, std::string("fa")},
        ReaderCase{"OptStringAbsent", Reader::opt_string, json::object()},
        ReaderCase{"OptStringNull", Reader::opt_string, {{"text", nullptr}}},
        ReaderCase{"OptStringGivenNumber",
                   Reader::opt_string,
                   {{"text", 5}},
                   false,
                   {},
                   mismatch("integer `5`", "a string")},
        ReaderCase{"OptStringFromBytes", Reader::opt_string, json::object(), true, {}, kBytes},
        ReaderCase{"OptStringArgsNotAnObject", Reader::opt_string, json("text")},
        ReaderCase{"OptNumberInteger", Reader::opt_number, {{"text", 5}}, false, 5.0},
        ReaderCase{"OptNumberFloat", Reader::opt_number, {{"text", 0.25}}, false, 0.25},
        ReaderCase{"OptNumberAbsent", Reader::opt_number, json::object()},
        ReaderCase{"OptNumberNull", Reader::opt_number, {{"text", nullptr}}},
        ReaderCase{"OptNumberGivenString",
                   Reader::opt_number,
                   {{"text", "x"}},
                   false,
                   {},
                   mismatch("string \"x\"", "f64")},
        ReaderCase{"OptNumberGivenFalse",
                   Reader::opt_number,
                   {{"text", false}},
                   false,
                   {},
                   mismatch("boolean `false`", "f64")},
        ReaderCase{"OptNumberFromBytes", Reader::opt_number, {{"text", 1}}, true, {}, kBytes},
        ReaderCase{"NumberInteger", Reader::number, {{"text", 7}}, false, 7.0},
        ReaderCase{"NumberAbsent", Reader::number, json::object(), false, {}, kMissing},
        ReaderCase{
            "NumberNull", Reader::number, {{"text", nullptr}}, false, {}, mismatch("null", "f64")},
        ReaderCase{"U64Zero", Reader::u64, {{"text", 0}}, false, std::uint64_t{0}},
        ReaderCase{"U64Largest", Reader::u64, json::parse(R"({"text":18446744073709551615})"),
                   false, std::uint64_t{18446744073709551615u}},
        ReaderCase{"U64Negative",
                   Reader::u64,
                   json::parse(R"({"text":-1})"),
                   false,
                   {},
                   mismatch("integer `-1`", "u64")},
        ReaderCase{"U64WholeFloat",
                   Reader::u64,
                   json::parse(R"({"text":3.0})"),
                   false,
                   {},
                   mismatch("floating point `3.0`", "u64")},
        ReaderCase{"U64Exponent",
                   Reader::u64,
                   json::parse(R"({"text":1e3})"),
                   false,
                   {},
                   mismatch("floating point `1000.0`", "u64")},
        ReaderCase{"U64Fraction",
                   Reader::u64,
                   json::parse(R"({"text":2.5})"),
                   false,
                   {},
                   mismatch("floating point `2.5`", "u64")},
        ReaderCase{"U64GivenText",
                   Reader::u64,
                   {{"text", "12"}},
                   false,
                   {},
                   mismatch("string \"12\"", "u64")},
        ReaderCase{"U64Absent", Reader::u64, json::object(), false, {}, kMissing},
        ReaderCase{"U64Null", Reader::u64, {{"text", nullptr}}, false, {}, mismatch("null", "u64")},
        ReaderCase{"OptU64Present", Reader::opt_u64, json::parse(R"({"text":12})"), false,
                   std::uint64_t{12}},
        ReaderCase{"OptU64Null", Reader::opt_u64, {{"text", nullptr}}},
        ReaderCase{"OptU64Absent", Reader::opt_u64, json::object()},
        ReaderCase{"OptU64WholeFloat",
                   Reader::opt_u64,
                   json::parse(R"({"text":12.0})"),
                   false,
                   {},
                   mismatch("floating point `12.0`", "u64")},
        ReaderCase{"OptU64FromBytes", Reader::opt_u64, json::object(), true, {}, kBytes},
        ReaderCase{"OptF32Nearest", Reader::opt_f32, {{"text", 0.105}}, false, 0.105f},
        ReaderCase{"OptF32Integer", Reader::opt_f32, {{"text", 2}}, false, 2.0f},
        ReaderCase{"OptF32BeyondRange",
                   Reader::opt_f32,
                   {{"text", 1e300}},
                   false,
                   std::numeric_limits<float>::max()},
        ReaderCase{"OptF32BelowRange",
                   Reader::opt_f32,
                   {{"text", -1e39}},
                   false,
                   std::numeric_limits<float>::lowest()},
        ReaderCase{"OptF32Null", Reader::opt_f32, {{"text", nullptr}}},
        ReaderCase{"OptF32GivenText",
                   Reader::opt_f32,
                   {{"text", "1.5"}},
                   false,
                   {},
                   mismatch("string \"1.5\"", "f32")},
        ReaderCase{"ObjectPresent", Reader::object, {{"text", {{"a", 1}}}}, false, json{{"a", 1}}},
        ReaderCase{"ObjectGivenArray",
                   Reader::object,
                   {{"text", json::array()}},
                   false,
                   {},
                   mismatch("sequence", "a map")},
        ReaderCase{"ObjectAbsent", Reader::object, json::object(), false, {}, kMissing},
        ReaderCase{"ValueAnyType",
                   Reader::opt_value,
                   {{"text", json::array({1, "x"})}},
                   false,
                   json::array({1, "x"})},
        ReaderCase{"ValueNull", Reader::opt_value, {{"text", nullptr}}},
        ReaderCase{"ValueAbsent", Reader::opt_value, json::object()},
        ReaderCase{"ValueFromBytes", Reader::opt_value, {{"text", 1}}, true, {}, kBytes}),
    [](const auto& info) { return std::string(info.param.name); });

// These texts lack the "invalid args" prefix, which belongs to the argument readers and not to
// json_type_mismatch.
TEST(JsonTypeMismatchTest, QuotesStringsAndKeepsLargeFloatsWhole) {
  // The string appears with JSON escaping, so a quote inside it cannot be taken for the closing
  // one.
  EXPECT_EQ(json_type_mismatch(json("a\"b"), "f64"),
            R"(invalid type: string "a\"b", expected f64)");
  // Written out in full digits instead of an exponent, with .0 to keep it apart from an integer.
  EXPECT_EQ(json_type_mismatch(json(1e21), "a string"),
            "invalid type: floating point `1000000000000000000000.0`, expected a string");
  // The largest 64-bit value must keep its own digits; passed through a double it would end in 616
  // instead of 615.
  EXPECT_EQ(json_type_mismatch(json(18446744073709551615u), "a string"),
            "invalid type: integer `18446744073709551615`, expected a string");
}

// A large text argument (an installer chunk) is read in place, never copied.
TEST(ShellArgTest, TextsAndObjectsAreReadInPlace) {
  Answers answers;
  Invocation inv =
      make("velto_update_chunk",
           {{"data", std::string(1 << 20, 'A')}, {"lang", "fa"}, {"o", {{"a", 1}}}}, answers);
  // A reference to the invocation's own object, since the checks below compare addresses.
  // Comparing contents would pass for a copy as well.
  const json& args = inv.args();
  EXPECT_EQ(&shell_arg_string(inv, "data")->get(), &args["data"].get_ref<const std::string&>());
  // The characters' address is compared here, as the optional hands out its text by value. Even
  // for a text as short as fa, a copied std::string would keep its characters elsewhere.
  EXPECT_EQ(shell_arg_opt_string(inv, "lang")->value().data(),
            args["lang"].get_ref<const std::string&>().data());
  // Object yields a reference and OptValue a pointer, and both must lead to the same element of
  // args.
  EXPECT_EQ(&shell_arg<arg::Object>(inv, "o")->get(), &args["o"]);
  EXPECT_EQ(*shell_arg<arg::OptValue>(inv, "o"), &args["o"]);
  reply_null(inv);
}

TEST(ReplyHelpersTest, GiveTheValueNullOrTheTextOnce) {
  Answers answers;
  Invocation value = make("a", json::object(), answers);
  reply(value, json{{"k", 1}});
  // The invocation already has its answer, so this one is discarded; that is why three replies are
  // expected below and not four.
  reject(value, "late");
  Invocation null = make("b", json::object(), answers);
  reply_null(null);
  Invocation refused = make("c", json::object(), answers);
  reject(refused, "no tts backend");
  ASSERT_EQ(answers.replies.size(), 3u);
  EXPECT_EQ(*answers.replies[0], (json{{"k", 1}}));
  // A null reply is a success that carries JSON null, not an error and not a missing reply.
  EXPECT_TRUE(answers.replies[1]->is_null());
  EXPECT_EQ(answers.replies[2].error(), json("no tts backend"));
}

TEST(InvocationTest, AnswersOnceAndIgnoresLaterAnswers) {
  Answers answers;
  {
    // The inner block ends before the replies are counted, so a rejection sent by the destructor
    // after an answer would show up as a second reply.
    Invocation inv = make("tts_stop", json::object(), answers);
    EXPECT_FALSE(inv.answered());
    shell_respond(inv, json(nullptr));
    EXPECT_TRUE(inv.answered());
    // Later answers are ignored in either form, as an error here and as a value on the next line.
    shell_respond(inv, std::unexpected(json("late")));
    inv.respond(json(1));
  }
  ASSERT_EQ(answers.replies.size(), 1u);
  ASSERT_TRUE(answers.replies[0]);
  EXPECT_TRUE(answers.replies[0]->is_null());
}

TEST(InvocationTest, DroppedUnansweredRejectsForThePage) {
  Answers answers;
  { Invocation inv = make("velto_window_ctl", json::object(), answers); }
  // The block above destroys the invocation at once. Its destructor sends an error that names the
  // command, so a handler that forgets to answer does not leave the page waiting.
  ASSERT_EQ(answers.replies.size(), 1u);
  ASSERT_FALSE(answers.replies[0]);
  EXPECT_EQ(answers.replies[0].error(),
            json("command velto_window_ctl was dropped without an answer"));
}

TEST(InvocationTest, AMovedInvocationIsAnsweredByItsNewOwnerOnly) {
  Answers answers;
  Invocation first = make("velto_open_window", json::object(), answers);
  {
    // The move hands over the duty to answer along with the command and its arguments.
    Invocation task(std::move(first));
    EXPECT_EQ(task.command(), "velto_open_window");
    task.respond(json(true));
  }
  first.respond(json(false));  // moved from: nothing left to answer
  // Counts what came from task's answer, from task's destruction and from the late respond on
  // first, which is still alive here.
  ASSERT_EQ(answers.replies.size(), 1u);
  EXPECT_EQ(*answers.replies[0], json(true));
}

TEST(InvocationTest, AssigningOverAnUnansweredInvocationRejectsIt) {
  // Two records keep the rejection of the old invocation apart from the answer to the new one.
  Answers old_answers;
  Answers new_answers;
  Invocation target = make("old", json::object(), old_answers);
  // Assignment drops what target held, so the old invocation is rejected through its own
  // responder.
  target = make("new", json::object(), new_answers);
  ASSERT_EQ(old_answers.replies.size(), 1u);
  EXPECT_EQ(old_answers.replies[0].error(), json("command old was dropped without an answer"));
  // The temporary on the right has been destroyed by now; having been moved from, it must not
  // reject the call that target has taken over.
  EXPECT_TRUE(new_answers.replies.empty());
  target.respond(json(2));
  ASSERT_EQ(new_answers.replies.size(), 1u);
}

TEST(InvocationTest, RacingAnswersFromThreadsReachThePageOnce) {
  // Atomic because the responder may run on whichever of the four threads answers first.
  std::atomic<int> delivered{0};
  // A single round could pass by lucky timing, so the race is repeated.
  for (int round = 0; round < 50; ++round) {
    // Reset while no thread is running, so each round counts from zero.
    delivered = 0;
    Invocation inv("tts_available", json::object(), std::nullopt, "main", true, "https://localhost",
                   [&delivered](Reply) { ++delivered; });
    std::vector<std::thread> threads;
    // The threads use inv by reference and must be joined before the round ends and destroys it; i
    // is copied because the loop goes on changing it.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&inv, i] { inv.respond(json(i)); });
    for (auto& t : threads) t.join();
    // All four calls have returned by now, so exactly one got through and three were ignored.
    EXPECT_EQ(delivered.load(), 1);
  }
}

TEST(CallerTest, AWebviewOfNoOpenWindowHasNoCallingWindow) {
  Answers answers;
  // The label main comes from make alone; the test opens no window that could go with it.
  Invocation inv = make("velto_gate_open", json::object(), answers);
  const auto window = shell_calling_window(inv);
  // The missing window comes back as an error value that a command can pass on to the page.
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), "the calling webview is not attached to a window");
  // The web view can still be named, because its label travels with the invocation and needs no
  // open window.
  EXPECT_EQ(shell_calling_webview(inv).label, "main");
  inv.respond(json());
}

}  // namespace
}  // namespace framekit
