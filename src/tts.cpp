#include "tts.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "platform/proc.hpp"
#include "platform/text.hpp"

namespace velto {
namespace {

constexpr std::size_t kMaxSpokenChars = 400;
constexpr const char* kSpeechProgram = "spd-say";

// Touched only on the main thread, where the speech commands run.
bool g_probed = false;
bool g_available = false;

void stop_speech(const std::string& program) {
  (void)platform::process_status({.program = program, .args = {"-C"}});
}

}  // namespace

std::optional<std::string> tts_program() {
  const auto status = platform::process_status({.program = "which",
                                                .args = {kSpeechProgram},
                                                .stdout_mode = platform::Stdio::null,
                                                .stderr_mode = platform::Stdio::null});
  if (status && status->success()) return std::string(kSpeechProgram);
  return std::nullopt;
}

bool tts_available() {
  if (!g_probed) {
    g_available = tts_program().has_value();
    g_probed = true;
  }
  return g_available;
}

void tts_stop() {
  if (const auto program = tts_program()) stop_speech(*program);
}

std::int32_t tts_rate_value(double rate) {
  // Clamped while still a double: a value beyond float's range has no float to become.
  const auto clamped = static_cast<float>(std::clamp(rate, 0.1, 2.0));
  const float scaled = (clamped - 1.0f) * 100.0f;
  return static_cast<std::int32_t>(std::round(scaled));
}

std::string tts_language_value(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string_view cut_scalar_values(std::string_view text, std::size_t max) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  for (std::size_t n = 0; n < max && offset < length; ++n) U8_FWD_1(s, offset, length);
  return text.substr(0, static_cast<std::size_t>(offset));
}

std::vector<std::string> tts_speak_args(std::string_view text, std::optional<std::string_view> lang,
                                        double rate) {
  std::vector<std::string> args{"-r", std::to_string(tts_rate_value(rate))};
  if (lang) {
    args.push_back("-l");
    args.push_back(tts_language_value(*lang));
  }
  args.push_back("--");
  args.emplace_back(text);
  return args;
}

std::expected<void, std::string> tts_speak(std::string_view text,
                                           std::optional<std::string_view> lang, double rate) {
  const auto program = tts_program();
  if (!program) return std::unexpected("no tts backend");
  const std::string_view cut = cut_scalar_values(text, kMaxSpokenChars);
  if (platform::trim_white_space(cut).empty()) return {};
  stop_speech(*program);
  const auto started = platform::process_spawn({.program = *program,
                                                .args = tts_speak_args(cut, lang, rate),
                                                .stdout_mode = platform::Stdio::null,
                                                .stderr_mode = platform::Stdio::null});
  if (!started) return std::unexpected(platform::io_error_text(started.error()));
  return {};
}

}  // namespace velto
