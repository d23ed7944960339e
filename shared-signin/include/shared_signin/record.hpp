// The shared record: the signed-in user's id and the shared refresh token, stored as one
// secret that every desktop application of the ecosystem reads and writes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velto::signin {

/// Why a stored text is not a record. For diagnostics only; never shown.
struct RecordParseError {
  std::string what;
};

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  /// A valid record made now, or none when either text breaks its rule. Texts are copied
  /// unchanged.
  static std::optional<SharedRecord> make(std::string_view user_id, std::string_view refresh_token);

  /// Compact JSON with the members in the order v, user_id, refresh_token, updated_at.
  std::string to_json() const;

  /// Reads an object (members in any order, unknown ones skipped, none twice) or an array
  /// [v, user_id, refresh_token, updated_at?]. A missing updated_at reads as 0. Does not
  /// validate the values beyond their JSON types and integer ranges.
  static std::expected<SharedRecord, RecordParseError> from_json(std::string_view text);

  /// v is 1 and both texts follow their rules.
  bool valid() const;

  bool operator==(const SharedRecord&) const = default;
};

/// 1 to 64 bytes, each one of A-Z a-z 0-9 _ -.
bool valid_user_id(std::string_view text);

/// Every byte one of A-Z a-z 0-9 + - . / = _ ~ (true for the empty text).
bool valid_refresh_token_chars(std::string_view text);

/// 16 to 4096 bytes that pass `valid_refresh_token_chars`.
bool valid_refresh_token(std::string_view text);

}  // namespace velto::signin
