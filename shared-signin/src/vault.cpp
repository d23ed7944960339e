#include "shared_signin/vault.hpp"

#include <libsecret/secret.h>

#include <utility>

#include "platform/text.hpp"

namespace velto::signin {
namespace {

// Found by the two attributes the common credential clients search by. The schema's name
// is not matched, since other applications' items carry none.
const SecretSchema kSchema = {
    "ox.velto.desktop.signin",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

constexpr char kLabel[] = "Velto shared sign-in";

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() {
    if (error == nullptr) return "unknown credential store error";
    // D-Bus errors carry the remote error's name in front of the message.
    g_dbus_error_strip_remote_error(error);
    return error->message;
  }
};

}  // namespace

std::expected<void, std::string> VaultEntry::set(std::string_view secret) const {
  if (!platform::is_utf8(secret)) return std::unexpected("the secret is not valid UTF-8");
  // Stored without a schema, so the item carries exactly the two attributes that other
  // clients write: the store then replaces their item instead of adding a second one that
  // differs only by a schema attribute.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"),
                      const_cast<char*>(service_.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"),
                      const_cast<char*>(account_.c_str()));
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  ErrorHolder e;
  const gboolean ok = secret_password_storev_binary_sync(
      nullptr, attributes, SECRET_COLLECTION_DEFAULT, kLabel, value, nullptr, &e.error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!ok) return std::unexpected(e.text());
  return {};
}

namespace {

constexpr char kLocked[] = "the credential store is locked";

// Owns the items of one search.
struct FoundItems {
  GList* items = nullptr;
  FoundItems() = default;
  FoundItems(FoundItems&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
  FoundItems(const FoundItems&) = delete;
  ~FoundItems() { g_list_free_full(items, g_object_unref); }
  bool any_locked() const {
    for (GList* it = items; it != nullptr; it = it->next) {
      if (secret_item_get_locked(SECRET_ITEM(it->data))) return true;
    }
    return false;
  }
};

// Every item that matches, in every collection, locked ones included: the simple lookup
// calls skip locked items, which would make a locked keyring look like no sign-in at
// all. Never asks to unlock, since that opens a prompt and waits for the user.
std::expected<FoundItems, std::string> find_items(const std::string& service,
                                                  const std::string& account, bool load_secrets) {
  ErrorHolder e;
  g_autoptr(SecretService) secret_service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
  if (secret_service == nullptr) return std::unexpected(e.text());
  g_autoptr(GHashTable) attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"),
                      const_cast<char*>(account.c_str()));
  const auto flags = static_cast<SecretSearchFlags>(
      SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
  FoundItems found;
  found.items =
      secret_service_search_sync(secret_service, &kSchema, attributes, flags, nullptr, &e.error);
  if (e.error != nullptr) return std::unexpected(e.text());
  return found;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> VaultEntry::get() const {
  auto found = find_items(service_, account_, true);
  if (!found) return std::unexpected(found.error());
  if (found->items == nullptr) return std::optional<std::string>();
  // A locked item may well be the newest record; reading an older one instead would
  // bring back a sign-in that was replaced.
  if (found->any_locked()) return std::unexpected(kLocked);
  SecretItem* newest = nullptr;
  for (GList* it = found->items; it != nullptr; it = it->next) {
    auto* item = SECRET_ITEM(it->data);
    if (newest == nullptr || secret_item_get_modified(item) > secret_item_get_modified(newest)) {
      newest = item;
    }
  }
  SecretValue* value = secret_item_get_secret(newest);
  if (value == nullptr) return std::unexpected("the stored secret could not be read");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes, length);
  secret_value_unref(value);
  if (!platform::is_utf8(secret)) return std::unexpected("the stored secret is not valid UTF-8");
  return std::optional<std::string>(std::move(secret));
}

std::expected<bool, std::string> VaultEntry::remove() const {
  auto found = find_items(service_, account_, false);
  if (!found) return std::unexpected(found.error());
  // Nothing is deleted unless everything can be: a remove that left a locked record
  // behind would sign the user back in at the next start.
  if (found->any_locked()) return std::unexpected(kLocked);
  for (GList* it = found->items; it != nullptr; it = it->next) {
    ErrorHolder e;
    if (!secret_item_delete_sync(SECRET_ITEM(it->data), nullptr, &e.error)) {
      return std::unexpected(e.text());
    }
  }
  return found->items != nullptr;
}

Vault Vault::shared() { return Vault{"ox.velto.desktop.signin", "shared"}; }

std::expected<VaultEntry, std::string> Vault::entry() const {
  // The store's attribute values are UTF-8 text; anything else would never be found.
  if (service.empty() || account.empty() || !platform::is_utf8(service) ||
      !platform::is_utf8(account) || service.find('\0') != std::string::npos ||
      account.find('\0') != std::string::npos) {
    return std::unexpected("invalid credential store entry");
  }
  return VaultEntry(service, account);
}

std::expected<void, std::string> Vault::store(std::string_view secret) const {
  auto entry = this->entry();
  if (!entry) return std::unexpected(entry.error());
  return entry->set(secret);
}

std::expected<std::optional<SharedRecord>, std::string> Vault::load() const {
  auto entry = this->entry();
  if (!entry) return std::unexpected(entry.error());
  auto secret = entry->get();
  if (!secret) return std::unexpected(secret.error());
  if (!*secret) return std::optional<SharedRecord>();
  // Unreadable or invalid text reads like no record; it stays stored until replaced.
  auto record = SharedRecord::from_json(**secret);
  if (!record || !record->valid()) return std::optional<SharedRecord>();
  return std::optional<SharedRecord>(std::move(*record));
}

std::expected<void, std::string> Vault::remove() const {
  auto entry = this->entry();
  if (!entry) return std::unexpected(entry.error());
  auto removed = entry->remove();
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace velto::signin
