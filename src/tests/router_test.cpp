// The router's argument reading, before any command body runs. A fake `which` and
// `spd-say` first on PATH record whether speech was ever looked for.
#include "router.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfenv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "test_support/zombies.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Answer {
  std::optional<framekit::Reply> reply;
};

// Runs one command through the router as the calling main window would.
std::optional<framekit::Reply> call(const std::string& name, json args,
                                    std::optional<std::vector<uint8_t>> bytes = std::nullopt) {
  auto answer = std::make_shared<Answer>();
  framekit::Invocation inv(name, std::move(args), std::move(bytes), "main", true,
                           "https://localhost",
                           [answer](framekit::Reply r) { answer->reply = std::move(r); });
  const bool handled = route_command(inv);
  if (!handled) return std::nullopt;
  return answer->reply;
}

class RouterArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velto-router-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    log_ = dir_ / "calls";
    argv_log_ = dir_ / "argv";
    for (const char* name : {"which", "spd-say"}) {
      const auto path = dir_ / name;
      std::ofstream script(path);
      script << "#!/bin/sh\necho " << name << " >> '" << log_.string() << "'\n";
      // spd-say records its arguments, one a line, each call closed by "--end".
      if (std::string(name) == "spd-say") {
        script << "printf '%s\\n' \"$@\" --end >> '" << argv_log_.string() << "'\n";
      }
      script.close();
      chmod(path.c_str(), 0755);
    }
    saved_path_ = getenv("PATH");
    setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  bool speech_looked_for() const { return fs::exists(log_); }

  // The recorded spd-say calls, once `calls` of them have ended.
  std::vector<std::vector<std::string>> spd_say_calls(size_t calls) const {
    std::vector<std::vector<std::string>> out;
    for (int tries = 0; tries < 500; ++tries) {
      out.clear();
      std::ifstream in(argv_log_);
      std::vector<std::string> current;
      for (std::string line; std::getline(in, line);) {
        if (line == "--end") {
          out.push_back(current);
          current.clear();
        } else {
          current.push_back(line);
        }
      }
      if (out.size() >= calls) break;
      usleep(10000);
    }
    return out;
  }

  fs::path dir_, log_, argv_log_;
  std::string saved_path_;
};

std::string rejection(const std::optional<framekit::Reply>& reply) {
  if (!reply || reply->has_value()) return "<not rejected>";
  return reply->error().get<std::string>();
}

TEST_F(RouterArgs, BadArgumentsRejectBeforeTheBodyRuns) {
  const std::vector<uint8_t> payload{1, 2, 3};
  const struct {
    const char* name;
    json args;
    std::optional<std::vector<uint8_t>> bytes;
    std::string text;
  } cases[] = {
      {"missing text", json::object(), std::nullopt,
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"null text",
       {{"text", nullptr}},
       std::nullopt,
       "invalid args `text` for command `tts_speak`: invalid type: null, expected a string"},
      {"number text",
       {{"text", 5}},
       std::nullopt,
       "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a "
       "string"},
      {"lang of wrong type",
       {{"text", "hi"}, {"lang", true}},
       std::nullopt,
       "invalid args `lang` for command `tts_speak`: invalid type: boolean `true`, expected a "
       "string"},
      {"rate as text",
       {{"text", "hi"}, {"rate", "1.5"}},
       std::nullopt,
       "invalid args `rate` for command `tts_speak`: invalid type: string \"1.5\", expected f32"},
      {"bytes payload", nullptr, payload,
       "invalid args `text` for command `tts_speak`: command tts_speak expected a value for key "
       "text but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejection(call("tts_speak", c.args, c.bytes)), c.text) << c.name;
  }
  EXPECT_FALSE(speech_looked_for());
}

TEST_F(RouterArgs, SpeakStopsThenSpeaksWithTheArgumentsInOrder) {
  const auto reply = call(
      "tts_speak", {{"text", "  -x \u0633\u0644\u0627\u0645 "}, {"lang", "fa-IR"}, {"rate", 1.5}});
  ASSERT_TRUE(reply && reply->has_value());
  using V = std::vector<std::string>;
  const auto calls = spd_say_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (V{"-C"}));
  EXPECT_EQ(calls[1], (V{"-r", "50", "-l", "fa", "--", "  -x \u0633\u0644\u0627\u0645 "}));
}

// Every JSON number is a rate; one beyond a float's range must be clamped before it
// becomes a float, which the overflow flag of the conversion would show.
TEST_F(RouterArgs, RateIsClampedBeforeItBecomesAFloat) {
  const struct {
    json rate;
    const char* value;
  } cases[] = {
      {1e300, "100"}, {-1e300, "-90"}, {1e39, "100"},
      {-1e39, "-90"}, {nullptr, "0"},  {1.0, "0"},
      {0, "-90"},     {-3, "-90"},     {0.1, "-90"},
      {0.105, "-90"}, {0.5, "-50"},    {0.995, "0"},
      {1.015, "1"},   {1.5, "50"},     {1.995, "100"},
      {2.0, "100"},   {5, "100"},      {1.7976931348623157e308, "100"},
  };
  std::size_t calls = 0;
  for (const auto& c : cases) {
    std::feclearexcept(FE_ALL_EXCEPT);
    const auto reply = call("tts_speak", {{"text", "hi"}, {"rate", c.rate}});
    EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW)) << c.rate << " overflowed on its way";
    ASSERT_TRUE(reply && reply->has_value()) << c.rate;
    calls += 2;
    const auto recorded = spd_say_calls(calls);
    ASSERT_EQ(recorded.size(), calls);
    EXPECT_EQ(recorded.back(), (std::vector<std::string>{"-r", c.value, "--", "hi"})) << c.rate;
  }
}

TEST_F(RouterArgs, BlankTextStartsNothingAndNulIsRefusedAfterTheStop) {
  const auto blank = call("tts_speak", {{"text", " \n\t\u00a0"}});
  ASSERT_TRUE(blank && blank->has_value());
  EXPECT_FALSE(fs::exists(argv_log_));

  EXPECT_EQ(rejection(call("tts_speak", {{"text", std::string("a\0b", 3)}})),
            "nul byte found in provided data");
  const auto calls = spd_say_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-C"}));
}

TEST_F(RouterArgs, SpeakingLeavesNoZombies) {
  for (int i = 0; i < 20; ++i) {
    const auto reply = call("tts_speak", {{"text", "hello"}});
    ASSERT_TRUE(reply && reply->has_value());
  }
  ASSERT_EQ(spd_say_calls(40).size(), 40u);
  // Every spoken child has ended; its reaper must have collected it.
  EXPECT_EQ(velto::testing::zombie_children_after_reaping(), 0);
}

TEST_F(RouterArgs, WithoutSpeechProgramSpeakRefusesAndStopAnswers) {
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(rejection(call("tts_speak", {{"text", "hi"}})), "no tts backend");
  const auto stop = call("tts_stop", json::object());
  ASSERT_TRUE(stop && stop->has_value());
  EXPECT_TRUE(stop->value().is_null());
}

TEST_F(RouterArgs, NamesAreMatchedWholeAndExactly) {
  for (const char* name : {"TTS_STOP", "tts_stop ", "tirp_devtools", "tirp_private_window",
                           "tirp_set_options", "velto_unknown", ""}) {
    EXPECT_FALSE(call(name, json::object()).has_value()) << name;
  }
  EXPECT_FALSE(speech_looked_for());
}

TEST_F(RouterArgs, OpenAppWindowChecksTheHostBeforeStartingAnything) {
  EXPECT_EQ(rejection(call("velto_open_app_window", json::object())),
            "invalid args `url` for command `velto_open_app_window`: command "
            "velto_open_app_window missing required key url");
  EXPECT_EQ(rejection(call("velto_open_app_window", {{"url", "/app/x"}})), "bad address");
  EXPECT_EQ(rejection(call("velto_open_app_window", {{"url", "http://app.velto.example/"}})),
            "foreign host refused");
  EXPECT_EQ(rejection(call("velto_open_app_window", {{"url", "https://evil.example/"}})),
            "foreign host refused");
}

// Built with the default settings: the app host is app.velto.example.
TEST(OwnPage, TopPageAndCallingFrameMustBothBeHttpsOnTheAppHost) {
  const struct {
    const char* name;
    const char* label;
    const char* address;
    const char* origin;
    bool own;
  } cases[] = {
      {"the panel", "main", "https://app.velto.example/app/gorvane?standalone=1",
       "https://app.velto.example", true},
      {"another port, path and query", "main", "https://app.velto.example:8443/x?y=1#z",
       "https://app.velto.example:8443", true},
      {"host written in capitals", "main", "HTTPS://APP.VELTO.EXAMPLE/app", "https://app.velto.example",
       true},
      {"a frame of the secondary host", "main", "https://app.velto.example/app/gorvane",
       "https://play.velto.example", false},
      {"a frame of a host under the domain", "main", "https://app.velto.example/app/gorvane",
       "https://x.velto.example", false},
      {"an app-host frame in a page of another host", "main", "https://play.velto.example/",
       "https://app.velto.example", false},
      {"the secondary host's own page", "main", "https://play.velto.example/app",
       "https://play.velto.example", false},
      {"the local placeholder page", "main", "framekit://localhost/index.html",
       "framekit://localhost", false},
      {"plain http on the app host", "main", "http://app.velto.example/app",
       "http://app.velto.example", false},
      {"a host that ends with the app host", "main", "https://xapp.velto.example/",
       "https://xapp.velto.example", false},
      {"no origin", "main", "https://app.velto.example/app", "", false},
      {"an opaque origin", "main", "https://app.velto.example/app", "null", false},
      {"nothing loaded yet", "main", "", "https://app.velto.example", false},
      {"a secondary window", "velto-battle-1", "https://app.velto.example/app",
       "https://app.velto.example", false},
      {"a label that differs in case", "Main", "https://app.velto.example/app",
       "https://app.velto.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(own_page(c.label, c.address, c.origin), c.own) << c.name;
  }
}

}  // namespace
}  // namespace velto
