// A quick reading of the commonest command arguments: one flat object of plain strings.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace framekit::internal {

/// The object when `text` is a JSON object whose members are all strings without escapes
/// or control characters (valid UTF-8); none for anything else, which the full parser then
/// reads. The general parser takes a byte at a time, which a large base64 text makes slow.
std::optional<nlohmann::json> parse_plain_string_object(std::string_view text);

}  // namespace framekit::internal
