// The shared record's reader on any stored text: no crash; a record it accepts agrees
// with a plain JSON reading of the same text and comes back equal through `to_json`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shared_signin/record.hpp"

namespace {

using nlohmann::json;
using velto::signin::SharedRecord;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n  input: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// The record as a document reader sees it; a second member of one name (which the record
// reader refuses) cannot reach here.
bool agrees_with_document(const SharedRecord& record, std::string_view text) {
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return false;
  const json* v = nullptr;
  const json* user_id = nullptr;
  const json* token = nullptr;
  const json* updated_at = nullptr;
  if (doc.is_array()) {
    if (doc.size() < 3 || doc.size() > 4) return false;
    v = &doc[0];
    user_id = &doc[1];
    token = &doc[2];
    if (doc.size() == 4) updated_at = &doc[3];
  } else if (doc.is_object()) {
    if (!doc.contains("v") || !doc.contains("user_id") || !doc.contains("refresh_token")) {
      return false;
    }
    v = &doc["v"];
    user_id = &doc["user_id"];
    token = &doc["refresh_token"];
    if (doc.contains("updated_at")) updated_at = &doc["updated_at"];
  } else {
    return false;
  }
  if (!v->is_number_integer() || *v != record.v) return false;
  if (!user_id->is_string() || *user_id != record.user_id) return false;
  if (!token->is_string() || *token != record.refresh_token) return false;
  if (updated_at == nullptr) return record.updated_at == 0;
  return updated_at->is_number_integer() && *updated_at == record.updated_at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = SharedRecord::from_json(text);
  if (!record) return 0;
  if (!agrees_with_document(*record, text)) fail("accepted, but not what the text says", text);
  const std::string written = record->to_json();
  const auto again = SharedRecord::from_json(written);
  if (!again) fail("its own JSON is refused", text);
  if (*again != *record) fail("changes through to_json", text);
  if (again->to_json() != written) fail("to_json is not stable", text);
  return 0;
}
