// plugin:app: what the application is, and its listener registry.
#include <string>

#include "shell_core.hpp"

namespace framekit::plugins {
namespace {

constexpr std::string_view kFramekitVersion = "0.1.0";

Reply rejection(std::string text) { return std::unexpected(nlohmann::json(std::move(text))); }

void listener(Invocation& inv, bool add) {
  const auto event = shell_arg_string(inv, "event");
  if (!event) return inv.respond(rejection(event.error()));
  const auto id = internal::arg_listener_id(inv, "handler");
  if (!id) return inv.respond(rejection(id.error()));
  if (!internal::update_listeners(&internal::WindowEntry::app_listeners, inv, *event, *id, add)) {
    return inv.respond(rejection("the calling webview is not attached to a window"));
  }
  inv.respond(nlohmann::json());
}

}  // namespace

bool app_command(std::string_view command, Invocation& inv) {
  const AppContext& context = internal::app_context();
  if (command == "bundle_type") {
    inv.respond(nlohmann::json());  // not installed from a bundle the shell knows
  } else if (command == "framekit_version") {
    inv.respond(nlohmann::json(kFramekitVersion));
  } else if (command == "identifier") {
    inv.respond(nlohmann::json(context.config.identifier));
  } else if (command == "name") {
    inv.respond(nlohmann::json(context.identity.name));
  } else if (command == "version") {
    inv.respond(nlohmann::json(context.identity.version.to_string()));
  } else if (command == "supports_multiple_windows") {
    inv.respond(nlohmann::json(true));
  } else if (command == "register_listener") {
    listener(inv, true);
  } else if (command == "remove_listener") {
    listener(inv, false);
  } else {
    return false;
  }
  return true;
}

}  // namespace framekit::plugins
