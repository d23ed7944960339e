#include "router.hpp"

#include <cmath>
#include <string_view>

#include "app_host.hpp"
#include "framekit/runtime.hpp"
#include "installer.hpp"
#include "signin/commands.hpp"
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
  if (!is_own_page(inv)) return reject(inv, refusal);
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
    {"velto_signin_state", signin::velto_signin_state, nullptr},
    {"velto_signin_mint", nullptr, signin::task_signin_mint},
    {"velto_signin_share", signin::spawn_signin_share, nullptr},
    {"velto_signin_forget", signin::spawn_signin_forget, nullptr},
    {"velto_signin_forget_here", signin::spawn_signin_forget_here, nullptr},
    {"velto_update_begin", velto_update_begin, nullptr},
    {"velto_update_chunk", velto_update_chunk, nullptr},
    {"velto_update_install", velto_update_install, nullptr},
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

bool own_page(std::string_view label, std::string_view window_address,
              std::string_view caller_origin) {
  // The window's address says what the top page is; the origin says which frame asks.
  const auto& host = app_host();
  return label == "main" && host && host->admits(window_address) && host->admits(caller_origin);
}

bool is_own_page(const Invocation& inv) {
  const auto address = framekit::webview_url(framekit::shell_calling_webview(inv));
  if (!address) return false;
  return own_page(inv.webview_label(), *address, inv.caller_origin());
}

}  // namespace velto
