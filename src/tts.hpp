// Speech through speech-dispatcher's command-line client.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

/// "spd-say" when `which` finds it on PATH; probes on every call.
std::optional<std::string> tts_program();

/// Whether speech is possible; probed once per process, then cached.
bool tts_available();

/// Stops current speech ("spd-say -C") when the program is there; never fails.
void tts_stop();

/// Speaks the first 400 characters of `text` (after stopping current speech) unless
/// they are blank. Errors: "no tts backend", or the start error's text.
std::expected<void, std::string> tts_speak(std::string_view text,
                                           std::optional<std::string_view> lang, double rate);

/// spd-say's "-r" value for a rate: clamped to 0.1..2.0, then (rate - 1) * 100 in
/// 32-bit float, rounded half away from zero. Any double is a valid rate.
std::int32_t tts_rate_value(double rate);

/// spd-say's "-l" value: the language up to its first "-" or "_".
std::string tts_language_value(std::string_view lang);

/// The arguments after the program name for speaking `text` (already cut).
std::vector<std::string> tts_speak_args(std::string_view text, std::optional<std::string_view> lang,
                                        double rate);

/// The first `max` Unicode scalar values of UTF-8 text.
std::string_view cut_scalar_values(std::string_view text, std::size_t max);

}  // namespace velto
