// One page command as the shell hands it to the application, and the readers of its
// arguments. An invocation is answered exactly once: a second answer is ignored, and
// one dropped unanswered is rejected for the page.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framekit {

struct WindowHandle;
struct WebviewHandle;

/// The page's promise: resolved with `value` or rejected with `error` (a JSON value,
/// normally a string, that the page receives unchanged).
using Reply = std::expected<nlohmann::json, nlohmann::json>;

class Invocation {
 public:
  using Responder = std::function<void(Reply)>;

  Invocation(std::string command, nlohmann::json args, std::optional<std::vector<uint8_t>> bytes,
             std::string webview_label, bool is_webview_window, std::string caller_origin,
             Responder responder);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  ~Invocation();

  const std::string& command() const { return command_; }
  /// The JSON arguments; null when the page sent a bytes payload.
  const nlohmann::json& args() const { return args_; }
  bool has_bytes_payload() const { return bytes_.has_value(); }
  /// The raw body the page sent in place of JSON arguments, or null.
  const std::vector<uint8_t>* bytes_payload() const { return bytes_ ? &*bytes_ : nullptr; }
  const std::string& webview_label() const { return webview_label_; }
  bool is_webview_window() const { return is_webview_window_; }
  /// The calling frame's origin as the engine set it ("https://host[:port]"), which a
  /// page cannot forge; an iframe's is its own, not the window's.
  const std::string& caller_origin() const { return caller_origin_; }

  /// Answers the page once; later calls do nothing.
  void respond(Reply reply);
  bool answered() const;

 private:
  std::string command_;
  nlohmann::json args_;
  std::optional<std::vector<uint8_t>> bytes_;
  std::string webview_label_;
  bool is_webview_window_ = true;
  std::string caller_origin_;
  std::shared_ptr<struct InvocationResponse> response_;
};

/// "invalid args `{key}` for command `{command}`: {reason}" when the key cannot be read.
std::expected<std::string, std::string> shell_arg_string(const Invocation& inv,
                                                         std::string_view key);
std::expected<std::optional<std::string>, std::string> shell_arg_opt_string(const Invocation& inv,
                                                                            std::string_view key);
std::expected<std::optional<double>, std::string> shell_arg_opt_number(const Invocation& inv,
                                                                       std::string_view key);
/// The value under `key` for readers with their own conversion: none when absent or
/// null; the invalid-args error for a bytes payload.
std::expected<const nlohmann::json*, std::string> shell_arg_raw(const Invocation& inv,
                                                                std::string_view key);
/// The invalid-args text, for readers with their own conversion.
std::string shell_invalid_args_text(std::string_view key, std::string_view command,
                                    std::string_view reason);
/// The JSON reader's type-mismatch reason: "invalid type: {found}, expected {expected}".
std::string json_type_mismatch(const nlohmann::json& found, std::string_view expected);

/// The calling web view's window; an error text when the web view is not a window's.
std::expected<WindowHandle, std::string> shell_calling_window(const Invocation& inv);
WebviewHandle shell_calling_webview(const Invocation& inv);

/// Answers the page's pending call; from any thread, once.
void shell_respond(Invocation& inv, Reply reply);

}  // namespace framekit
