// plugin:event: listen, unlisten, emit, emit_to; and the delivery of events to pages.
#include <algorithm>
#include <string>

#include "platform/url.hpp"
#include "shell_core.hpp"

namespace framekit {
namespace internal {

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

void deliver_event(WindowEntry& entry, std::string_view event, const nlohmann::json& payload) {
  deliver_event_text(entry, event, json_text(payload));
}

std::optional<std::string> document_origin(std::string_view uri) {
  const auto url = platform::url_parse(uri);
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  return url->scheme + "://" + url->host_and_port();
}

void deliver_event_text(WindowEntry& entry, std::string_view event, std::string_view payload) {
  const auto listening = entry.event_listeners.find(event);
  if (listening == entry.event_listeners.end()) return;
  // Only a listener of the top frame's own origin may hear it: the script runs in the top
  // frame, and a page of another origin there (framing the listener, or navigated to
  // since) would be handed the payload.
  const char* uri = webkit_web_view_get_uri(entry.record.webview);
  const auto origin = document_origin(uri ? uri : "");
  if (!origin) return;
  const auto from_origin = listening->second.find(*origin);
  if (from_origin == listening->second.end()) return;  // no set is left empty
  // The address may already name the next document while the old one is still shown, or
  // the document may change before the script runs: the script itself checks whose
  // document it is in before the payload exists. JSON text is a valid JavaScript
  // expression, so the payload arrives as a value.
  std::string script = "if (window.location.origin === " + json_text(nlohmann::json(*origin)) +
                       " && window.__FRAMEKIT_INTERNALS__) window.__FRAMEKIT_INTERNALS__.dispatch(" +
                       json_text(nlohmann::json(std::string(event))) + ", ";
  script += payload;
  script += ");";
  webkit_web_view_evaluate_javascript(entry.record.webview, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool update_listeners(const Invocation& inv, const std::string& event, std::uint64_t id, bool add) {
  WindowEntry* entry = find_entry(inv.webview_label());
  if (!entry) return false;
  ListenerIds& ids = entry->event_listeners;
  if (add) {
    ids[event][inv.caller_origin()].insert(id);
  } else if (const auto it = ids.find(event); it != ids.end()) {
    if (const auto from = it->second.find(inv.caller_origin()); from != it->second.end()) {
      from->second.erase(id);
      if (from->second.empty()) it->second.erase(from);
    }
    if (it->second.empty()) ids.erase(it);
  }
  return true;
}

}  // namespace internal

namespace plugins {
namespace {

// The event name argument, checked; the rejection text when it cannot be used.
std::expected<std::reference_wrapper<const std::string>, std::string> event_name(
    const Invocation& inv) {
  auto event = shell_arg_string(inv, "event");
  if (event && !internal::valid_event_name(event->get())) {
    return std::unexpected(std::string("invalid event name"));
  }
  return event;
}

void listen(Invocation& inv, bool add, const char* id_key) {
  const auto event = event_name(inv);
  if (!event) return reject(inv, event.error());
  const auto id = shell_arg<arg::U64>(inv, id_key);
  if (!id) return reject(inv, id.error());
  if (!internal::update_listeners(inv, *event, *id, add)) {
    return reject(inv, "the calling webview is not attached to a window");
  }
  reply(inv, add ? nlohmann::json(*id) : nlohmann::json());
}

// Page emits reach the web views only: the shell's native listeners hear the shell's
// own events, which no page can forge.
void emit(Invocation& inv, bool targeted) {
  std::optional<std::string_view> target;
  if (targeted) {
    const auto label = shell_arg_string(inv, "target");
    if (!label) return reject(inv, label.error());
    target = label->get();
  }
  const auto event = event_name(inv);
  if (!event) return reject(inv, event.error());
  const auto payload = shell_arg<arg::OptValue>(inv, "payload");
  if (!payload) return reject(inv, payload.error());
  static const nlohmann::json kNull;
  if (internal::ShellCore* core = internal::shell_core()) {
    for (const auto& entry : core->windows) {
      if (!target || entry->record.label == *target) {
        internal::deliver_event(*entry, event->get(), *payload ? **payload : kNull);
      }
    }
  }
  reply_null(inv);
}

}  // namespace

bool event_command(std::string_view command, Invocation& inv) {
  if (command == "listen") {
    listen(inv, true, "handler");
  } else if (command == "unlisten") {
    listen(inv, false, "eventId");
  } else if (command == "emit" || command == "emit_to") {
    emit(inv, command == "emit_to");
  } else {
    return false;
  }
  return true;
}

}  // namespace plugins
}  // namespace framekit
