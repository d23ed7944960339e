/*
 * Decides which access entries let a caller run a command. A CallerOrigin holds where a call came
 * from, a CallerContext tells which origins an entry covers, and check_access joins them with the
 * label patterns. Denials are read first, and an empty result means refusal.
 */
#include "framekit/access.hpp"

#include <algorithm>

namespace framekit {
namespace {

bool any_matches(const std::vector<WindowLabelPattern>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const auto& p) { return p.matches(label); });
}

}  // namespace

CallerOrigin CallerOrigin::local() {
  CallerOrigin o;
  o.local_ = true;
  return o;
}

CallerOrigin CallerOrigin::remote(std::string_view address) {
  CallerOrigin o;
  o.address_ = std::string(address);
  // An address that does not parse stays remote without a parsed URL, so no entry matches it and
  // check_access grants it nothing.
  if (auto url = platform::url_parse(address)) o.parsed_ = std::move(*url);
  return o;
}

CallerContext CallerContext::local() { return CallerContext{}; }

CallerContext CallerContext::remote(RemoteOriginPattern pattern) {
  CallerContext c;
  c.remote_ = std::move(pattern);
  return c;
}

bool CallerContext::matches(const CallerOrigin& origin) const {
  // An entry without a remote pattern covers local callers only, and one with a pattern never
  // covers them.
  if (!remote_) return origin.is_local();
  return !origin.is_local() && origin.parsed() && remote_->matches(*origin.parsed());
}

std::vector<const AccessEntry*> check_access(const AccessAuthority& authority,
                                             std::string_view command_key,
                                             std::string_view window_label,
                                             std::string_view webview_label,
                                             const CallerOrigin& origin) {
  // A denial ignores labels: a caller the denied list names is refused everywhere.
  if (const auto denied = authority.denied.find(command_key); denied != authority.denied.end()) {
    if (std::ranges::any_of(denied->second,
                            [&](const AccessEntry& e) { return e.caller.matches(origin); })) {
      return {};
    }
  }
  std::vector<const AccessEntry*> granted;
  const auto allowed = authority.allowed.find(command_key);
  if (allowed == authority.allowed.end()) return granted;
  for (const AccessEntry& entry : allowed->second) {
    // One matching label is enough, of the window or of the webview.
    if (entry.caller.matches(origin) &&
        (any_matches(entry.windows, window_label) || any_matches(entry.webviews, webview_label))) {
      // The pointers refer into the authority, so its allowed lists must outlive them unchanged.
      granted.push_back(&entry);
    }
  }
  return granted;
}

}  // namespace framekit
