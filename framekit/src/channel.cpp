// The page-command channel: POST framekit-ipc://localhost/COMMAND with the JSON
// arguments as body ("?payload=bytes" for a raw body). The caller's window comes from
// the request's web view and its origin from the engine-set Origin header; the access
// check runs before anything else the command does.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framekit/access.hpp"
#include "framekit/invoke.hpp"
#include "plain_json.hpp"
#include "shell_core.hpp"

namespace framekit::internal {
namespace {

CommandRequestProbe g_request_probe = nullptr;  // main thread only

// Keeps the request alive until it is finished, from whichever thread the answer comes.
// WebKit objects are main-thread only, so the last reference is always dropped there.
struct PendingRequest {
  PendingRequest(WebKitURISchemeRequest* r, std::string o)
      : request(GRef<WebKitURISchemeRequest>::ref(r)), origin(std::move(o)) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (on_main_thread()) return;
    // Only when the loop has ended does the closure go unrun; the process is ending
    // then, and the reference goes with it.
    on_main([request = request.release()] { g_object_unref(request); });
  }

  GRef<WebKitURISchemeRequest> request;
  std::string origin;
};

HeaderList cors_headers(const std::string& origin) {
  if (origin.empty()) return {};
  return {{"Access-Control-Allow-Origin", origin}};
}

void answer(WebKitURISchemeRequest* request, const std::string& origin, const Reply& reply) {
  finish_request(request, reply ? 200 : 400, json_text(reply ? *reply : reply.error()),
                 "application/json", cors_headers(origin));
}

void refuse(WebKitURISchemeRequest* request, const std::string& origin, std::string text) {
  answer(request, origin, std::unexpected(nlohmann::json(std::move(text))));
}

Invocation::Responder responder_for(WebKitURISchemeRequest* request, std::string origin) {
  auto pending = std::make_shared<PendingRequest>(request, std::move(origin));
  // The answer takes the request with it to the main thread: a worker that kept its own
  // share could otherwise be the last to let go, after the main thread had answered.
  return [pending = std::move(pending)](Reply reply) mutable {
    on_main([pending = std::move(pending), reply = std::move(reply)] {
      if (pending) answer(pending->request.get(), pending->origin, reply);
    });
  };
}

// Far above anything a page command needs to carry,
// and low enough that no page can make the UI process hold gigabytes.
constexpr std::size_t kMaxBody = std::size_t{32} << 20;

enum class BodyError { too_large, unreadable };

// Sets the size of a body buffer; the bytes past the old size are about to be read over,
// so a text buffer leaves them as they are.
void set_size(std::vector<std::uint8_t>& body, std::size_t size) { body.resize(size); }
void set_size(std::string& body, std::size_t size) {
  body.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
}

// The body, read once into `body`; reading stops as soon as it passes the cap. A body
// that outgrows a small buffer gets room for the whole cap at once: pages never written
// cost nothing, while regrowing would hold the old and the new copy together.
template <class Buffer>
std::expected<void, BodyError> read_body(WebKitURISchemeRequest* request, Buffer& body) {
  body.clear();
  auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return {};
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kSmall = 1 << 20;
  body.reserve(kChunk);
  while (body.size() <= kMaxBody) {
    const std::size_t used = body.size();
    if (used + kChunk > body.capacity()) {
      body.reserve(body.capacity() < kSmall ? 4 * body.capacity() : kMaxBody + kChunk);
    }
    set_size(body, used + kChunk);
    const gssize got =
        g_input_stream_read(stream.get(), body.data() + used, kChunk, nullptr, nullptr);
    set_size(body, used + static_cast<std::size_t>(std::max<gssize>(got, 0)));
    if (got < 0) return std::unexpected(BodyError::unreadable);
    if (got == 0) return {};
  }
  return std::unexpected(BodyError::too_large);
}

// The buffer that JSON bodies are read into, kept from one request to the next: a stream
// of large commands (installer chunks) would otherwise map, fault in and unmap fresh
// pages for every one. Only what a body of up to kKeptBody touched is kept; a larger one
// gives its memory back.
constexpr std::size_t kKeptBody = std::size_t{4} << 20;
std::string g_body_buffer;  // main thread only

void release_body_buffer() {
  if (g_body_buffer.size() > kKeptBody) {
    std::string().swap(g_body_buffer);
  } else {
    g_body_buffer.clear();
  }
}

// Nothing the shell or the program reads is nested this deep, and the copies and the
// writing of a JSON value recurse once per level on the main thread's stack.
constexpr std::size_t kMaxNesting = 512;

// Whether JSON text opens more than `limit` arrays and objects inside one another; a
// scan, so that no depth of input can exhaust the stack. Brackets inside strings do not
// count; text that is not JSON at all is the parser's to refuse.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

struct Target {
  std::string key;
  bool bytes_payload = false;
};

// The command key as the page sent it (percent-decoded path) and the payload kind.
std::optional<Target> parse_target_uncached(const char* uri_text) {
  g_autoptr(GUri) uri = g_uri_parse(uri_text, G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  g_autofree char* path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
  if (!path) return std::nullopt;
  std::string_view key = path;
  if (key.starts_with('/')) key.remove_prefix(1);
  const char* query = g_uri_get_query(uri);
  return Target{std::string(key), query && std::strcmp(query, "payload=bytes") == 0};
}

// Pages mostly repeat one command (polling, installer chunks), so the last address
// read is kept with what it said: the same text always reads the same.
struct LastTarget {
  std::string uri;
  std::optional<Target> target;
};
LastTarget g_last_target;  // main thread only

std::optional<Target> parse_target(const char* uri_text) {
  if (!uri_text) return std::nullopt;
  if (g_last_target.uri != uri_text) {
    g_last_target.target = parse_target_uncached(uri_text);
    g_last_target.uri = uri_text;
  }
  return g_last_target.target;
}

using PluginCommand = bool (*)(std::string_view, Invocation&);

PluginCommand plugin_named(std::string_view name) {
  if (name == "app") return plugins::app_command;
  if (name == "event") return plugins::event_command;
  if (name == "window") return plugins::window_command;
  if (name == "webview") return plugins::webview_command;
  return nullptr;
}

Reply not_found(std::string_view command) {
  return std::unexpected(nlohmann::json("Command " + std::string(command) + " not found"));
}

void dispatch(ShellCore& core, Invocation& inv) {
  const std::string key = inv.command();
  if (key.starts_with("plugin:")) {
    const std::string_view rest = std::string_view(key).substr(7);
    const auto bar = rest.find('|');
    const std::string_view plugin = rest.substr(0, bar);
    const std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    const PluginCommand run = plugin_named(plugin);
    if (!run) {
      inv.respond(std::unexpected(nlohmann::json("plugin " + std::string(plugin) + " not found")));
    } else if (!run(command, inv)) {
      inv.respond(not_found(command));
    }
    return;
  }
  if (!core.command_handler || !core.command_handler(inv)) inv.respond(not_found(key));
}

}  // namespace

void set_command_request_probe(CommandRequestProbe probe) { g_request_probe = probe; }

void handle_command_request(WebKitURISchemeRequest* request, void*) {
  if (g_request_probe) g_request_probe(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string origin = origin_header ? origin_header : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);

  if (method && std::strcmp(method, "OPTIONS") == 0) {
    // A preflight runs nothing; it only says what the channel accepts.
    HeaderList preflight = cors_headers(origin);
    preflight.emplace_back("Access-Control-Allow-Methods", "POST");
    preflight.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    finish_request(request, 204, "", "text/plain", preflight);
    return;
  }
  if (!method || std::strcmp(method, "POST") != 0) {
    refuse(request, origin, "the command channel accepts POST requests only");
    return;
  }

  ShellCore* core = shell_core();
  WindowEntry* entry =
      core ? find_entry_by_view(webkit_uri_scheme_request_get_web_view(request)) : nullptr;
  if (!entry) {
    refuse(request, origin, "the calling webview is not one of the shell's");
    return;
  }
  // No-cors requests carry no Origin and sandboxed frames send "null": neither says who
  // is calling, so neither may call anything.
  if (origin.empty() || origin == "null") {
    refuse(request, origin, "a page command needs the caller's origin");
    return;
  }
  const auto target = parse_target(webkit_uri_scheme_request_get_uri(request));
  if (!target) {
    refuse(request, origin, "the command name is not readable");
    return;
  }
  const std::string label = entry->record.label;
  // The authority is part of the context, which never changes once the shell is built.
  const AccessAuthority& authority = core->context.authority;
  const bool allowed = !(target->key.starts_with("plugin:") || authority.has_app_manifest) ||
                       core->access_decisions.allowed(authority, target->key, label, origin);
  if (!allowed) {
    refuse(request, origin, "Command " + target->key + " not allowed by ACL");
    return;
  }

  nlohmann::json args = nlohmann::json::object();
  std::optional<std::vector<uint8_t>> bytes;
  // The command keeps a bytes payload, so it gets a buffer of its own.
  std::vector<std::uint8_t> payload;
  std::string& text = g_body_buffer;
  const auto read = target->bytes_payload ? read_body(request, payload) : read_body(request, text);
  if (!read) {
    release_body_buffer();
    refuse(request, origin,
           "the arguments of command " + target->key +
               (read.error() == BodyError::too_large ? " are larger than 32 MiB"
                                                     : " could not be read"));
    return;
  }
  if (target->bytes_payload) {
    bytes = std::move(payload);
  } else if (!text.empty()) {
    // A flat object of plain strings is read quickly, and is as shallow as can be.
    if (auto plain = parse_plain_string_object(text)) {
      args = std::move(*plain);
    } else {
      if (nested_deeper_than(text, kMaxNesting)) {
        release_body_buffer();
        refuse(request, origin,
               "the arguments of command " + target->key + " are nested more than " +
                   std::to_string(kMaxNesting) + " deep");
        return;
      }
      args = nlohmann::json::parse(text, nullptr, false);
      if (args.is_discarded()) {
        release_body_buffer();
        refuse(request, origin, "the arguments of command " + target->key + " are not JSON");
        return;
      }
    }
  }
  // The text is in the JSON value now; a command that runs long need not keep both.
  release_body_buffer();

  Invocation inv(target->key, std::move(args), std::move(bytes), label, true, origin,
                 responder_for(request, origin));
  // The page must get an answer even from a handler that breaks the no-exception rule.
  try {
    dispatch(*core, inv);
  } catch (const std::exception&) {
    inv.respond(std::unexpected(nlohmann::json("command " + target->key + " failed")));
  } catch (...) {
    inv.respond(std::unexpected(nlohmann::json("command " + target->key + " failed")));
  }
}

}  // namespace framekit::internal
