// The access list and the check that every page command passes before it is dispatched.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framekit/label_pattern.hpp"
#include "framekit/origin_pattern.hpp"
#include "framekit/permissions.hpp"
#include "platform/url.hpp"

namespace framekit {

/// Where a calling page comes from: the shell's local origin, or a remote address.
class CallerOrigin {
 public:
  static CallerOrigin local();
  /// The address is parsed once here; one that does not parse matches no remote pattern.
  static CallerOrigin remote(std::string_view address);

  bool is_local() const { return local_; }
  const std::string& address() const { return address_; }
  /// The parsed address; none when local or unparsable.
  const std::optional<platform::Url>& parsed() const { return parsed_; }

 private:
  bool local_ = false;
  std::string address_;
  std::optional<platform::Url> parsed_;
};

/// Which callers an access entry admits: local pages, or remote pages whose address
/// matches one pattern.
class CallerContext {
 public:
  static CallerContext local();
  static CallerContext remote(RemoteOriginPattern pattern);

  bool is_local() const { return !remote_; }
  /// Null when local.
  const RemoteOriginPattern* remote_pattern() const { return remote_ ? &*remote_ : nullptr; }

  bool matches(const CallerOrigin& origin) const;

 private:
  std::optional<RemoteOriginPattern> remote_;
};

struct AccessEntry {
  CallerContext caller;
  std::vector<WindowLabelPattern> windows;
  std::vector<WindowLabelPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

/// Command key ("plugin:window|title", or an application command's bare name) to the
/// entries that grant it.
using AccessList = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

/// Scope values as JSON texts.
struct ScopeValues {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};
using CommandScopes = std::map<std::uint64_t, ScopeValues>;
using GlobalScopes = std::map<std::string, ScopeValues, std::less<>>;

struct AccessAuthority {
  ManifestMap manifests;
  AccessList allowed;
  AccessList denied;
  CommandScopes command_scopes;
  GlobalScopes global_scopes;
  /// When true, the application's own commands are checked as well as the shell's.
  bool has_app_manifest = false;
};

/// The entries of `allowed` that admit this call; empty means refused. A denied entry
/// for the key whose caller matches refuses the call outright. Otherwise an entry
/// counts when its caller matches and a window pattern matches the window label or a
/// web-view pattern matches the web-view label.
[[nodiscard]] std::vector<const AccessEntry*> check_access(const AccessAuthority& authority,
                                                           std::string_view command_key,
                                                           std::string_view window_label,
                                                           std::string_view webview_label,
                                                           const CallerOrigin& origin);

}  // namespace framekit
