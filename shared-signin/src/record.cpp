/*
 * Turns a shared sign-in record into JSON text and back, and holds the length and character rules
 * its two strings must meet. Reading goes through from_json, which hands the text to the JSON
 * library's event parser; RecordReader fills a record as the events arrive, and finish gives the
 * verdict at the end. Parsing checks shape and types only, so valid is a separate step for the
 * caller to make after from_json, as Vault::load does.
 */
#include "shared_signin/record.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "shared_signin/signin_dir.hpp"

namespace velto::signin {
namespace {

using Json = nlohmann::json;

// ASCII letters and digits only, whatever the locale, so each byte of a multi-byte UTF-8 character
// fails.
bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string json_string(const std::string& text) {
  // "replace" keeps the writer from throwing on bytes that are not UTF-8; a valid record
  // never has any.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The typed reading of a record over the JSON parser's events. The parser checks the JSON
// grammar, string escapes and UTF-8, and trailing text; this adds what a plain document
// parse lacks: the array form, refusing a field named twice, and exact integer types.
class RecordReader final : public nlohmann::json_sax<Json> {
 public:
  std::expected<SharedRecord, RecordParseError> finish(bool parsed) {
    // A handler that stopped the parse by returning false has left its reason in error_.
    if (!parsed) return std::unexpected(RecordParseError{error_.empty() ? "bad JSON" : error_});
    // An empty array is good JSON and ends here with index_ at 0. The fourth element, updated_at,
    // is optional.
    if (array_form_ && (index_ < 3 || index_ > 4)) return fail_result("wrong number of elements");
    // With v, user_id and refresh_token seen, the mask is 0b111. updated_at is left out of it, so
    // a record without that field keeps its initial value.
    constexpr unsigned kRequired = (1u << kV) | (1u << kUserId) | (1u << kRefreshToken);
    if ((seen_ & kRequired) != kRequired) return fail_result("missing field");
    return record_;
  }

  bool null() override { return scalar(Kind::other); }
  bool boolean(bool) override { return scalar(Kind::other); }
  bool number_integer(number_integer_t value) override {
    return scalar(Kind::integer, value < 0, static_cast<std::uint64_t>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar(Kind::integer, false, value);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other); }
  bool string(string_t& value) override { return scalar(Kind::string, false, 0, &value); }
  bool binary(binary_t&) override { return scalar(Kind::other); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // Deeper keys belong to the value of an unknown field; matching them would let an inner "v"
    // count as a repeat of the outer one.
    if (depth_ != 1) return true;
    field_ = kSkip;
    if (name == "v") field_ = kV;
    if (name == "user_id") field_ = kUserId;
    if (name == "refresh_token") field_ = kRefreshToken;
    if (name == "updated_at") field_ = kUpdatedAt;
    if (field_ != kSkip && (seen_ & (1u << field_)) != 0) return fail("field named twice");
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (error_.empty()) error_ = "bad JSON";
    return false;
  }

 private:
  // The order is the element order of the array form, since next_field casts index_ to a Field,
  // and each value is also a bit position in seen_. Four elements thus fill kV through kUpdatedAt
  // and never reach kSkip.
  enum Field { kV, kUserId, kRefreshToken, kUpdatedAt, kSkip };
  enum class Kind { integer, string, other };

  bool fail(const char* what) {
    error_ = what;
    return false;
  }
  std::expected<SharedRecord, RecordParseError> fail_result(const char* what) {
    return std::unexpected(RecordParseError{what});
  }

  // The field that a value directly inside the top-level container fills.
  bool next_field(Field& field) {
    if (!array_form_) {
      field = field_;
      return true;
    }
    if (index_ >= 4) return fail("wrong number of elements");
    field = static_cast<Field>(index_++);
    return true;
  }

  bool open(bool array) {
    if (depth_ == 0) {
      array_form_ = array;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      Field field;
      if (!next_field(field)) return false;
      // Only an unknown field of the object form may hold a container, whose contents scalar then
      // ignores by depth. The array form has no such slot.
      if (field != kSkip) return fail("wrong type");
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  // An integer arrives as its 64 bits and a sign: `bits` holds an int64 when `negative`.
  bool scalar(Kind kind, bool negative = false, std::uint64_t bits = 0, string_t* text = nullptr) {
    if (depth_ == 0) return fail("not an object or array");
    if (depth_ > 1) return true;
    Field field;
    if (!next_field(field)) return false;
    if (field == kSkip) return true;
    seen_ |= 1u << field;
    switch (field) {
      case kV:
        // Any number that fits the byte gets through, so 2 parses and is turned down later by
        // valid; 256 would wrap to 0 in the cast and is refused here.
        if (kind != Kind::integer || negative || bits > 255) return fail("bad v");
        record_.v = static_cast<std::uint8_t>(bits);
        return true;
      case kUserId:
      case kRefreshToken:
        if (kind != Kind::string) return fail("wrong type");
        (field == kUserId ? record_.user_id : record_.refresh_token) = std::move(*text);
        return true;
      case kUpdatedAt:
        // 1.0, 1e3 and integers too large for 64 bits arrive as floats, thus as Kind::other, and
        // are refused.
        if (kind != Kind::integer) return fail("bad updated_at");
        if (negative) {
          // The cast undoes the one in number_integer: -5 travels as 2^64 - 5 and comes back as
          // -5.
          record_.updated_at = static_cast<std::int64_t>(bits);
        } else if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          // 9223372036854775807 still fits; one more would turn negative in the cast.
          return fail("bad updated_at");
        } else {
          record_.updated_at = static_cast<std::int64_t>(bits);
        }
        return true;
      case kSkip:
        break;
    }
    return true;
  }

  SharedRecord record_;
  std::string error_;
  int depth_ = 0;
  bool array_form_ = false;
  int index_ = 0;
  // Set by key and read by next_field for the value that follows; the array form goes by index_
  // instead.
  Field field_ = kSkip;
  unsigned seen_ = 0;
};

}  // namespace

bool valid_user_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const unsigned char c : text) {
    if (!is_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Empty text passes here; the length check in valid_refresh_token is what rejects it.
bool valid_refresh_token_chars(std::string_view text) {
  for (const unsigned char c : text) {
    if (is_alnum(c)) continue;
    switch (c) {
      case '+':
      case '-':
      case '.':
      case '/':
      case '=':
      case '_':
      case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool valid_refresh_token(std::string_view text) {
  return text.size() >= 16 && text.size() <= 4096 && valid_refresh_token_chars(text);
}

std::optional<SharedRecord> SharedRecord::make(std::string_view user_id,
                                               std::string_view refresh_token) {
  if (!valid_user_id(user_id) || !valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

bool SharedRecord::valid() const {
  return v == 1 && valid_user_id(user_id) && valid_refresh_token(refresh_token);
}

std::string SharedRecord::to_json() const {
  return "{\"v\":" + std::to_string(v) + ",\"user_id\":" + json_string(user_id) +
         ",\"refresh_token\":" + json_string(refresh_token) +
         ",\"updated_at\":" + std::to_string(updated_at) + "}";
}

std::expected<SharedRecord, RecordParseError> SharedRecord::from_json(std::string_view text) {
  // The parser would skip a byte-order mark and take a NUL byte for the end of the text;
  // JSON allows neither, so neither may hide trailing text.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return std::unexpected(RecordParseError{"bad JSON"});
  }
  RecordReader reader;
  const bool parsed = Json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  return reader.finish(parsed);
}

}  // namespace velto::signin
