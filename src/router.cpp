#include "router.hpp"

#include <cmath>
#include <string_view>

#include "context/settings.hpp"
#include "framekit/runtime.hpp"
#include "platform/url.hpp"
#include "tts.hpp"
#include "window_ctl.hpp"
#include "windows.hpp"

namespace velto {
namespace {

using framekit::Invocation;

void cmd_tts_stop(Invocation& inv) {
  tts_stop();
  reply_null(inv);
}

void cmd_tts_available(Invocation& inv) { reply(inv, tts_available()); }

void cmd_tts_speak(Invocation& inv) {
  const auto text = framekit::shell_arg_string(inv, "text");
  if (!text) return reject(inv, text.error());
  const auto lang = framekit::shell_arg_opt_string(inv, "lang");
  if (!lang) return reject(inv, lang.error());
  const auto rate = framekit::shell_arg<framekit::arg::OptF32>(inv, "rate");
  if (!rate) return reject(inv, rate.error());
  const auto spoken = tts_speak(text->get(), *lang, rate->value_or(1.0f));
  if (!spoken) return reject(inv, spoken.error());
  reply_null(inv);
}

void own_page_gate(Invocation& inv, const char* refusal, bool show) {
  const auto window = framekit::shell_calling_window(inv);
  if (!window) return reject(inv, window.error());
  if (!is_own_page(*window)) return reject(inv, refusal);
  if (show) {
    const auto shown = framekit::window_show(*window);
    if (!shown) return reject(inv, framekit::shell_error_text(shown.error()));
  }
  reply_null(inv);
}

void cmd_gate(Invocation& inv) { own_page_gate(inv, "gate: not the application's own page", true); }

void cmd_app_ready(Invocation& inv) {
  own_page_gate(inv, "ready: not the application's own page", false);
}

void task_window_ctl(Invocation& inv) { velto_window_ctl(inv); }
void task_open_window(Invocation& inv) { velto_open_window(inv); }

struct Route {
  std::string_view name;
  void (*sync)(Invocation&);
  void (*task)(Invocation&);
};

constexpr Route kRoutes[] = {
    {"tts_stop", cmd_tts_stop, nullptr},
    {"tts_speak", cmd_tts_speak, nullptr},
    {"tts_available", cmd_tts_available, nullptr},
    {"velto_gate_open", cmd_gate, nullptr},
    {"velto_gate_show", cmd_gate, nullptr},
    {"velto_app_ready", cmd_app_ready, nullptr},
    {"velto_window_ctl", nullptr, task_window_ctl},
    {"velto_open_window", nullptr, task_open_window},
    {"velto_open_app_window", velto_open_app_window, nullptr},
};

}  // namespace

void spawn_command_task(Invocation& inv, void (*task)(Invocation&)) {
  framekit::runtime_ensure();
  auto guard = framekit::runtime_enter();
  framekit::runtime_spawn([inv = std::move(inv), task]() mutable { task(inv); });
}

bool route_command(Invocation& inv) {
  for (const auto& route : kRoutes) {
    if (route.name != inv.command()) continue;
    if (route.sync) {
      route.sync(inv);
    } else {
      spawn_command_task(inv, route.task);
    }
    return true;
  }
  return false;
}

bool is_own_page(const framekit::WindowHandle& window) {
  const auto builtin = platform::url_parse(settings::builtin_start_address);
  if (!builtin) return false;
  const auto address = framekit::webview_url(framekit::WebviewHandle{window.label});
  if (!address) return false;
  const auto current = platform::url_parse(*address);
  if (!current || current->scheme != "https") return false;
  const auto host = platform::url_host(*current);
  const auto builtin_host = platform::url_host(*builtin);
  if (!host || !builtin_host || *host != *builtin_host) return false;
  return window.label == "main";
}

}  // namespace velto
