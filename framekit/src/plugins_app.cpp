// plugin:app: what the application is.
#include <string>

#include "shell_core.hpp"

namespace framekit::plugins {
namespace {

constexpr std::string_view kFramekitVersion = "0.1.0";

// The shell sends pages no application events, so a registration is checked and
// answered but kept nowhere.
void listener(Invocation& inv) {
  const auto event = shell_arg_string(inv, "event");
  if (!event) return reject(inv, event.error());
  const auto id = shell_arg<arg::U64>(inv, "handler");
  if (!id) return reject(inv, id.error());
  if (!internal::find_entry(inv.webview_label())) {
    return reject(inv, "the calling webview is not attached to a window");
  }
  reply_null(inv);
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
  } else if (command == "register_listener" || command == "remove_listener") {
    listener(inv);
  } else {
    return false;
  }
  return true;
}

}  // namespace framekit::plugins
