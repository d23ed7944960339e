// plugin:event: listen, unlisten, emit, emit_to; and the delivery of events to pages.
#include <algorithm>
#include <string>

#include "shell_core.hpp"

namespace framekit {
namespace internal {

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

void deliver_event(WindowEntry& entry, std::string_view event, const nlohmann::json& payload) {
  const auto listening = entry.event_listeners.find(event);
  if (listening == entry.event_listeners.end() || listening->second.empty()) return;
  // JSON text is a valid JavaScript expression, so the payload arrives as a value.
  const std::string script =
      "window.__FRAMEKIT_INTERNALS__ && window.__FRAMEKIT_INTERNALS__.dispatch(" +
      json_text(nlohmann::json(std::string(event))) + ", " + json_text(payload) + ");";
  webkit_web_view_evaluate_javascript(entry.record.webview, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::expected<std::uint64_t, std::string> arg_listener_id(const Invocation& inv,
                                                          std::string_view key) {
  const auto raw = shell_arg_raw(inv, key);
  if (!raw) return std::unexpected(raw.error());
  const nlohmann::json* value = *raw;
  if (!value) {
    const nlohmann::json& args = inv.args();
    const bool present = args.is_object() && args.contains(key);
    return std::unexpected(shell_invalid_args_text(
        key, inv.command(),
        present ? json_type_mismatch(nullptr, "u64")
                : "command " + inv.command() + " missing required key " + std::string(key)));
  }
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::unexpected(
      shell_invalid_args_text(key, inv.command(), json_type_mismatch(*value, "u64")));
}

bool update_listeners(ListenerIds WindowEntry::*registry, const Invocation& inv,
                      const std::string& event, std::uint64_t id, bool add) {
  WindowEntry* entry = find_entry(inv.webview_label());
  if (!entry) return false;
  ListenerIds& ids = entry->*registry;
  if (add) {
    ids[event].insert(id);
  } else if (const auto it = ids.find(event); it != ids.end()) {
    it->second.erase(id);
    if (it->second.empty()) ids.erase(it);
  }
  return true;
}

}  // namespace internal

namespace plugins {
namespace {

using internal::WindowEntry;

Reply rejection(std::string text) { return std::unexpected(nlohmann::json(std::move(text))); }

// The event name argument, checked; the rejection text when it cannot be used.
std::expected<std::string, std::string> event_name(const Invocation& inv) {
  auto event = shell_arg_string(inv, "event");
  if (!event) return event;
  if (!internal::valid_event_name(*event))
    return std::unexpected(std::string("invalid event name"));
  return event;
}

nlohmann::json payload_of(const Invocation& inv) {
  const auto raw = shell_arg_raw(inv, "payload");
  return raw && *raw ? **raw : nlohmann::json();
}

void listen(Invocation& inv, bool add, const char* id_key) {
  const auto event = event_name(inv);
  if (!event) return inv.respond(rejection(event.error()));
  const auto id = internal::arg_listener_id(inv, id_key);
  if (!id) return inv.respond(rejection(id.error()));
  if (!internal::update_listeners(&WindowEntry::event_listeners, inv, *event, *id, add)) {
    return inv.respond(rejection("the calling webview is not attached to a window"));
  }
  inv.respond(add ? nlohmann::json(*id) : nlohmann::json());
}

}  // namespace

bool event_command(std::string_view command, Invocation& inv) {
  if (command == "listen") {
    listen(inv, true, "handler");
  } else if (command == "unlisten") {
    listen(inv, false, "eventId");
  } else if (command == "emit" || command == "emit_to") {
    std::optional<std::string> target;
    if (command == "emit_to") {
      auto label = shell_arg_string(inv, "target");
      if (!label) {
        inv.respond(rejection(label.error()));
        return true;
      }
      target = std::move(*label);
    }
    const auto event = event_name(inv);
    if (!event) {
      inv.respond(rejection(event.error()));
      return true;
    }
    const nlohmann::json payload = payload_of(inv);
    if (internal::ShellCore* core = internal::shell_core()) {
      for (const auto& entry : core->windows) {
        if (!target || entry->record.label == *target) {
          internal::deliver_event(*entry, *event, payload);
        }
      }
    }
    inv.respond(nlohmann::json());
  } else {
    return false;
  }
  return true;
}

}  // namespace plugins
}  // namespace framekit
