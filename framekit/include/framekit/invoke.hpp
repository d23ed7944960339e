// One page command as the shell hands it to the application, and the readers of its
// arguments. An invocation is answered exactly once: a second answer is ignored, and
// one dropped unanswered is rejected for the page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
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

/// The invalid-args text: "invalid args `{key}` for command `{command}`: {reason}".
std::string shell_invalid_args_text(std::string_view key, std::string_view command,
                                    std::string_view reason);
/// The JSON reader's type-mismatch reason: "invalid type: {found}, expected {expected}".
std::string json_type_mismatch(const nlohmann::json& found, std::string_view expected);

/// The kinds of keyed arguments. Each says what it gives, whether the key must be there
/// (an optional one gives its empty value for an absent key and for null), the type name
/// of its mismatch text, and how a JSON value converts (none: a type mismatch). Texts and
/// objects are given as references into the invocation's arguments, valid while the
/// invocation lives, so that a large value is never copied.
namespace arg {

struct Text {
  using Value = std::reference_wrapper<const std::string>;
  static constexpr bool required = true;
  static constexpr std::string_view expected = "a string";
  static std::optional<Value> from(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return std::cref(v.get_ref<const std::string&>());
  }
};

struct OptText {
  using Value = std::optional<std::string_view>;
  static constexpr bool required = false;
  static constexpr std::string_view expected = Text::expected;
  static std::optional<Value> from(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return Value(v.get_ref<const std::string&>());
  }
};

/// Any JSON number, as a 64-bit float.
struct Number {
  using Value = double;
  static constexpr bool required = true;
  static constexpr std::string_view expected = "f64";
  static std::optional<Value> from(const nlohmann::json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  }
};

/// A JSON integer of at least 0 written without a fraction or an exponent: 3.0 and 1e3
/// are floats to the JSON reader, so they are refused like -1.
struct U64 {
  using Value = std::uint64_t;
  static constexpr bool required = true;
  static constexpr std::string_view expected = "u64";
  static std::optional<Value> from(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    return std::nullopt;
  }
};

/// The optional form of a required kind: its empty value for an absent key and for null.
template <class Required>
struct Opt {
  using Value = std::optional<typename Required::Value>;
  static constexpr bool required = false;
  static constexpr std::string_view expected = Required::expected;
  static std::optional<Value> from(const nlohmann::json& v) {
    // Spelled out: an empty inner optional would convert to a present, empty Value.
    auto inner = Required::from(v);
    if (!inner) return std::nullopt;
    return Value(std::move(*inner));
  }
};
using OptNumber = Opt<Number>;
using OptU64 = Opt<U64>;

/// Any JSON number, as the nearest 32-bit float; one beyond float's range becomes the
/// largest float of its sign (converting it directly would be undefined).
struct OptF32 {
  using Value = std::optional<float>;
  static constexpr bool required = false;
  static constexpr std::string_view expected = "f32";
  static std::optional<Value> from(const nlohmann::json& v) {
    const auto number = Number::from(v);
    if (!number) return std::nullopt;
    constexpr double kMax = std::numeric_limits<float>::max();
    return Value(static_cast<float>(std::clamp(*number, -kMax, kMax)));
  }
};

struct Object {
  using Value = std::reference_wrapper<const nlohmann::json>;
  static constexpr bool required = true;
  static constexpr std::string_view expected = "a map";
  static std::optional<Value> from(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    return std::cref(v);
  }
};

/// Any JSON value; null when absent or null.
struct OptValue {
  using Value = const nlohmann::json*;
  static constexpr bool required = false;
  static constexpr std::string_view expected = "any value";
  static std::optional<Value> from(const nlohmann::json& v) { return &v; }
};

}  // namespace arg

namespace internal {
/// The value under `key` (null when absent), or the invalid-args error of a bytes payload.
std::expected<const nlohmann::json*, std::string> arg_lookup(const Invocation& inv,
                                                             std::string_view key);
std::string arg_missing_text(const Invocation& inv, std::string_view key);
}  // namespace internal

/// Reads the argument `key` as `Kind`; the invalid-args text when it cannot.
template <class Kind>
std::expected<typename Kind::Value, std::string> shell_arg(const Invocation& inv,
                                                           std::string_view key) {
  const auto found = internal::arg_lookup(inv, key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json* value = *found;
  if (!value || (!Kind::required && value->is_null())) {
    if constexpr (Kind::required) {
      return std::unexpected(internal::arg_missing_text(inv, key));
    } else {
      return typename Kind::Value{};
    }
  }
  if (auto converted = Kind::from(*value)) return *std::move(converted);
  return std::unexpected(
      shell_invalid_args_text(key, inv.command(), json_type_mismatch(*value, Kind::expected)));
}

inline auto shell_arg_string(const Invocation& inv, std::string_view key) {
  return shell_arg<arg::Text>(inv, key);
}
inline auto shell_arg_opt_string(const Invocation& inv, std::string_view key) {
  return shell_arg<arg::OptText>(inv, key);
}
inline auto shell_arg_opt_number(const Invocation& inv, std::string_view key) {
  return shell_arg<arg::OptNumber>(inv, key);
}

/// The calling web view's window; an error text when the web view is not a window's.
std::expected<WindowHandle, std::string> shell_calling_window(const Invocation& inv);
WebviewHandle shell_calling_webview(const Invocation& inv);

/// Answers the page's pending call; from any thread, once.
void shell_respond(Invocation& inv, Reply reply);

/// The usual answers: a value, null, or a rejection with a text the page receives as is.
inline void reply(Invocation& inv, nlohmann::json value) { inv.respond(std::move(value)); }
inline void reply_null(Invocation& inv) { inv.respond(nlohmann::json()); }
inline void reject(Invocation& inv, std::string text) {
  inv.respond(std::unexpected(nlohmann::json(std::move(text))));
}

}  // namespace framekit
