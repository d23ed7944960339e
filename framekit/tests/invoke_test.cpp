#include "framekit/invoke.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <variant>

#include "framekit/shell.hpp"

namespace framekit {
namespace {

using nlohmann::json;

// Records every answer that reaches the page.
struct Answers {
  std::vector<Reply> replies;
  Invocation::Responder responder() {
    return [this](Reply reply) { replies.push_back(std::move(reply)); };
  }
};

Invocation make(std::string command, json args, Answers& answers, bool bytes = false) {
  std::optional<std::vector<uint8_t>> payload;
  if (bytes) payload = std::vector<uint8_t>{1, 2, 3};
  return Invocation(std::move(command), std::move(args), std::move(payload), "main", true,
                    "https://localhost", answers.responder());
}

enum class Reader { string, opt_string, opt_number };

struct ReaderCase {
  const char* name;
  Reader reader;
  json args;
  bool bytes = false;
  // The value read (none for an absent optional), or the error text.
  std::variant<std::monostate, std::string, double> value{};
  std::string error{};
};

std::string read_as_text(Reader reader, const Invocation& inv, std::string_view key,
                         std::variant<std::monostate, std::string, double>& value) {
  switch (reader) {
    case Reader::string: {
      auto got = shell_arg_string(inv, key);
      if (!got) return got.error();
      value = *got;
      return {};
    }
    case Reader::opt_string: {
      auto got = shell_arg_opt_string(inv, key);
      if (!got) return got.error();
      if (*got) value = **got;
      return {};
    }
    case Reader::opt_number: {
      auto got = shell_arg_opt_number(inv, key);
      if (!got) return got.error();
      if (*got) value = **got;
      return {};
    }
  }
  return "unreachable";
}

class ArgumentReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ArgumentReaderTest, ReadsOrGivesTheInvalidArgsText) {
  const ReaderCase& c = GetParam();
  Answers answers;
  Invocation inv = make("tts_speak", c.args, answers, c.bytes);
  std::variant<std::monostate, std::string, double> value;
  const std::string error = read_as_text(c.reader, inv, "text", value);
  EXPECT_EQ(error, c.error);
  if (c.error.empty()) {
    EXPECT_EQ(value, c.value);
  }
  inv.respond(json());  // answered, so the drop does not add a rejection
}

const std::string kPrefix = "invalid args `text` for command `tts_speak`: ";
const std::string kMissing = kPrefix + "command tts_speak missing required key text";
const std::string kBytes =
    kPrefix +
    "command tts_speak expected a value for key text but the IPC call used a bytes payload";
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
        ReaderCase{"OptNumberFromBytes", Reader::opt_number, {{"text", 1}}, true, {}, kBytes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonTypeMismatchTest, QuotesStringsAndKeepsLargeFloatsWhole) {
  EXPECT_EQ(json_type_mismatch(json("a\"b"), "f64"),
            R"(invalid type: string "a\"b", expected f64)");
  EXPECT_EQ(json_type_mismatch(json(1e21), "a string"),
            "invalid type: floating point `1000000000000000000000.0`, expected a string");
  EXPECT_EQ(json_type_mismatch(json(18446744073709551615u), "a string"),
            "invalid type: integer `18446744073709551615`, expected a string");
}

TEST(ShellArgRawTest, GivesTheValueNoneOrTheBytesError) {
  Answers answers;
  Invocation inv = make("velto_update_begin", {{"total", 3}, {"gone", nullptr}}, answers);
  const auto total = shell_arg_raw(inv, "total");
  ASSERT_TRUE(total);
  ASSERT_NE(*total, nullptr);
  EXPECT_EQ(**total, json(3));
  EXPECT_EQ(shell_arg_raw(inv, "gone").value(), nullptr);
  EXPECT_EQ(shell_arg_raw(inv, "absent").value(), nullptr);

  Invocation bytes = make("velto_update_begin", {{"total", 3}}, answers, true);
  EXPECT_TRUE(bytes.has_bytes_payload());
  EXPECT_TRUE(bytes.args().is_null());
  EXPECT_EQ(shell_arg_raw(bytes, "total").error(),
            "invalid args `total` for command `velto_update_begin`: command velto_update_begin "
            "expected a value for key total but the IPC call used a bytes payload");
  inv.respond(json());
  bytes.respond(json());
}

TEST(InvocationTest, AnswersOnceAndIgnoresLaterAnswers) {
  Answers answers;
  {
    Invocation inv = make("tts_stop", json::object(), answers);
    EXPECT_FALSE(inv.answered());
    shell_respond(inv, json(nullptr));
    EXPECT_TRUE(inv.answered());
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
  ASSERT_EQ(answers.replies.size(), 1u);
  ASSERT_FALSE(answers.replies[0]);
  EXPECT_EQ(answers.replies[0].error(),
            json("command velto_window_ctl was dropped without an answer"));
}

TEST(InvocationTest, AMovedInvocationIsAnsweredByItsNewOwnerOnly) {
  Answers answers;
  Invocation first = make("velto_open_window", json::object(), answers);
  {
    Invocation task(std::move(first));
    EXPECT_EQ(task.command(), "velto_open_window");
    task.respond(json(true));
  }
  first.respond(json(false));  // moved from: nothing left to answer
  ASSERT_EQ(answers.replies.size(), 1u);
  EXPECT_EQ(*answers.replies[0], json(true));
}

TEST(InvocationTest, AssigningOverAnUnansweredInvocationRejectsIt) {
  Answers old_answers;
  Answers new_answers;
  Invocation target = make("old", json::object(), old_answers);
  target = make("new", json::object(), new_answers);
  ASSERT_EQ(old_answers.replies.size(), 1u);
  EXPECT_EQ(old_answers.replies[0].error(), json("command old was dropped without an answer"));
  EXPECT_TRUE(new_answers.replies.empty());
  target.respond(json(2));
  ASSERT_EQ(new_answers.replies.size(), 1u);
}

TEST(InvocationTest, RacingAnswersFromThreadsReachThePageOnce) {
  std::atomic<int> delivered{0};
  for (int round = 0; round < 50; ++round) {
    delivered = 0;
    Invocation inv("tts_available", json::object(), std::nullopt, "main", true, "https://localhost",
                   [&delivered](Reply) { ++delivered; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&inv, i] { inv.respond(json(i)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(delivered.load(), 1);
  }
}

TEST(CallerTest, AWebviewOfNoOpenWindowHasNoCallingWindow) {
  Answers answers;
  Invocation inv = make("velto_gate_open", json::object(), answers);
  const auto window = shell_calling_window(inv);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), "the calling webview is not attached to a window");
  EXPECT_EQ(shell_calling_webview(inv).label, "main");
  inv.respond(json());
}

}  // namespace
}  // namespace framekit
