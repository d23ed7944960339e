// The credential-store entry that holds the shared record, on the freedesktop Secret
// Service. Every operation opens its own entry and keeps nothing between calls.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/record.hpp"

namespace velto::signin {

/// An open credential-store entry: the item found by its service and account alone, so
/// that items written by the ecosystem's other applications are found too.
class VaultEntry {
 public:
  /// Creates the item or replaces its secret.
  std::expected<void, std::string> set(std::string_view secret) const;
  /// The secret of the newest matching item as UTF-8 text, or none when there is no item.
  /// A secret that is not UTF-8 is a failure, and so is any matching item that is locked
  /// ("the credential store is locked"): it is never taken for no item.
  std::expected<std::optional<std::string>, std::string> get() const;
  /// Deletes every matching item; false when there was none. When one is locked, nothing
  /// is deleted and the call fails as `get` does.
  std::expected<bool, std::string> remove() const;

 private:
  friend struct Vault;
  VaultEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  std::string service_;
  std::string account_;
};

/// The identity of one credential-store entry. Failure texts are the store's own and are
/// never shown to the user.
struct Vault {
  std::string service;
  std::string account;

  /// The entry every application of the ecosystem shares.
  static Vault shared();

  std::expected<VaultEntry, std::string> entry() const;
  /// Replaces the whole secret with `secret` (a record's JSON).
  std::expected<void, std::string> store(std::string_view secret) const;
  /// A valid record, or none when there is no entry or its text is not a valid record.
  /// A locked entry is a failure, not none.
  std::expected<std::optional<SharedRecord>, std::string> load() const;
  /// Deletes the entry; no entry counts as success, a locked one is a failure.
  std::expected<void, std::string> remove() const;
};

}  // namespace velto::signin
