#include "framekit/invoke.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <mutex>

#include "framekit/shell.hpp"

namespace framekit {

// Shared by the invocation and its moved-to successors, so that the answer happens
// once however the invocation travels between threads.
struct InvocationResponse {
  std::mutex mutex;
  bool answered = false;
  Invocation::Responder responder;
};

namespace {

const nlohmann::json kNoArgs = nlohmann::json::object();

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

std::string float_text(double value) {
  // Written in full without an exponent, with a decimal point even when whole, so that
  // 3.0 reads as a float and not as an integer.
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string found_text(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case T::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      break;
  }
  return "unknown value";
}

std::string missing_key(std::string_view command, std::string_view key) {
  return cat({"command ", command, " missing required key ", key});
}

// The object the readers look into: the page's arguments when they are an object, else
// none at all.
const nlohmann::json& args_object(const Invocation& inv) {
  return inv.args().is_object() ? inv.args() : kNoArgs;
}

}  // namespace

Invocation::Invocation(std::string command, nlohmann::json args,
                       std::optional<std::vector<uint8_t>> bytes, std::string webview_label,
                       bool is_webview_window, std::string caller_origin, Responder responder)
    : command_(std::move(command)),
      args_(bytes ? nlohmann::json() : std::move(args)),
      bytes_(std::move(bytes)),
      webview_label_(std::move(webview_label)),
      is_webview_window_(is_webview_window),
      caller_origin_(std::move(caller_origin)),
      response_(std::make_shared<InvocationResponse>()) {
  response_->responder = std::move(responder);
}

Invocation::Invocation(Invocation&&) noexcept = default;

Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    // The invocation being replaced is dropped: it must not leave its page waiting.
    Invocation dropped(std::move(*this));
    command_ = std::move(other.command_);
    args_ = std::move(other.args_);
    bytes_ = std::move(other.bytes_);
    webview_label_ = std::move(other.webview_label_);
    is_webview_window_ = other.is_webview_window_;
    caller_origin_ = std::move(other.caller_origin_);
    response_ = std::move(other.response_);
  }
  return *this;
}

Invocation::~Invocation() {
  if (response_ && !answered()) {
    respond(std::unexpected(
        nlohmann::json(cat({"command ", command_, " was dropped without an answer"}))));
  }
}

void Invocation::respond(Reply reply) {
  if (!response_) return;
  Responder responder;
  {
    std::lock_guard lock(response_->mutex);
    if (response_->answered) return;
    response_->answered = true;
    responder = std::move(response_->responder);
  }
  if (responder) responder(std::move(reply));
}

bool Invocation::answered() const {
  if (!response_) return true;
  std::lock_guard lock(response_->mutex);
  return response_->answered;
}

std::string shell_invalid_args_text(std::string_view key, std::string_view command,
                                    std::string_view reason) {
  return cat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

std::string json_type_mismatch(const nlohmann::json& found, std::string_view expected) {
  return cat({"invalid type: ", found_text(found), ", expected ", expected});
}

namespace internal {

std::expected<const nlohmann::json*, std::string> arg_lookup(const Invocation& inv,
                                                             std::string_view key) {
  if (inv.has_bytes_payload()) {
    return std::unexpected(
        shell_invalid_args_text(key, inv.command(),
                                cat({"command ", inv.command(), " expected a value for key ", key,
                                     " but the IPC call used a bytes payload"})));
  }
  const nlohmann::json& args = args_object(inv);
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string arg_missing_text(const Invocation& inv, std::string_view key) {
  return shell_invalid_args_text(key, inv.command(), missing_key(inv.command(), key));
}

}  // namespace internal

std::expected<WindowHandle, std::string> shell_calling_window(const Invocation& inv) {
  const auto labels = shell_window_labels();
  if (!inv.is_webview_window() || std::ranges::find(labels, inv.webview_label()) == labels.end()) {
    return std::unexpected(std::string("the calling webview is not attached to a window"));
  }
  return WindowHandle{inv.webview_label()};
}

WebviewHandle shell_calling_webview(const Invocation& inv) {
  return WebviewHandle{inv.webview_label()};
}

void shell_respond(Invocation& inv, Reply reply) { inv.respond(std::move(reply)); }

}  // namespace framekit
