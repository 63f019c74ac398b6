#include "native/src/keychain/platform_keychain.h"

#include <libsecret/secret.h>

#include "native/src/utf8_text.h"

#include <algorithm>
#include <utility>

namespace velk::native {
namespace {

constexpr std::size_t kMaxNameBytes = 4096;
constexpr const char* kItemLabel = "Velk credential";

const SecretSchema* item_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "velk.keychain-item";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct ErrorHolder {
  GError* error = nullptr;
  ErrorHolder() = default;
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

struct AttributeTable {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  AttributeTable() = default;
  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;
  ~AttributeTable() { g_hash_table_unref(table); }
  void add(const char* name, std::string_view value) {
    g_hash_table_insert(table, g_strdup(name), g_strndup(value.data(), value.size()));
  }
};

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ItemList& operator=(ItemList&&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct ValueHolder {
  SecretValue* value = nullptr;
  ValueHolder() = default;
  ValueHolder(const ValueHolder&) = delete;
  ValueHolder& operator=(const ValueHolder&) = delete;
  ~ValueHolder() {
    if (value != nullptr) secret_value_unref(value);
  }
};

// A locked collection whose unlock was refused is a refusal; every other
// failure (no bus, no service, a broken reply) means the keychain cannot be
// reached.
KeychainErrorKind map_error(const GError* error) {
  if (error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return KeychainErrorKind::keychain_denied;
  }
  if (error != nullptr && error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_ACCESS_DENIED) {
    return KeychainErrorKind::keychain_denied;
  }
  return KeychainErrorKind::keychain_unavailable;
}

KeychainResult<ItemList> search(const AttributeTable& attributes, SecretSearchFlags flags) {
  ErrorHolder err;
  ItemList list;
  list.items = secret_service_search_sync(nullptr, item_schema(), attributes.table, flags, nullptr, &err.error);
  if (err.error != nullptr) return std::unexpected(map_error(err.error));
  return list;
}

}  // namespace

bool is_valid_keychain_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes && name.find('\0') == std::string_view::npos &&
         is_valid_utf8(name);
}

KeychainResult<std::optional<SecretBytes>> ProtectedKeychainBackend::get_secret(std::string_view service,
                                                                                std::string_view account) {
  if (!is_valid_keychain_name(service) || !is_valid_keychain_name(account)) {
    return std::unexpected(KeychainErrorKind::keychain_unavailable);
  }
  AttributeTable attributes;
  attributes.add("service", service);
  attributes.add("account", account);
  auto found = search(attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
  if (!found) return std::unexpected(found.error());
  const guint count = g_list_length(found->items);
  if (count == 0) return std::optional<SecretBytes>{};
  if (count > 1) return std::unexpected(KeychainErrorKind::keychain_conflict);

  ValueHolder value;
  value.value = secret_item_get_secret(static_cast<SecretItem*>(found->items->data));
  // No value: the item stayed locked.
  if (value.value == nullptr) return std::unexpected(KeychainErrorKind::keychain_denied);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.value, &length);
  return std::optional<SecretBytes>(SecretBytes(std::string_view(bytes, length)));
}

KeychainStatus ProtectedKeychainBackend::set_secret(std::string_view service, std::string_view account,
                                                    std::string_view secret) {
  if (!is_valid_keychain_name(service) || !is_valid_keychain_name(account)) {
    return std::unexpected(KeychainErrorKind::keychain_unavailable);
  }
  AttributeTable attributes;
  attributes.add("service", service);
  attributes.add("account", account);
  ValueHolder value;
  value.value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
  ErrorHolder err;
  const gboolean stored = secret_password_storev_binary_sync(item_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                             kItemLabel, value.value, nullptr, &err.error);
  if (err.error != nullptr || stored == FALSE) return std::unexpected(map_error(err.error));
  return {};
}

KeychainStatus ProtectedKeychainBackend::delete_secret(std::string_view service, std::string_view account) {
  if (!is_valid_keychain_name(service) || !is_valid_keychain_name(account)) {
    return std::unexpected(KeychainErrorKind::keychain_unavailable);
  }
  AttributeTable attributes;
  attributes.add("service", service);
  attributes.add("account", account);
  ErrorHolder err;
  // FALSE without an error only says nothing matched: deleting an absent
  // item succeeds.
  secret_password_clearv_sync(item_schema(), attributes.table, nullptr, &err.error);
  if (err.error != nullptr) return std::unexpected(map_error(err.error));
  return {};
}

KeychainResult<std::vector<std::string>> ProtectedKeychainBackend::list_accounts(std::string_view service) {
  if (!is_valid_keychain_name(service)) return std::unexpected(KeychainErrorKind::keychain_unavailable);
  AttributeTable attributes;
  attributes.add("service", service);
  auto found = search(attributes, SECRET_SEARCH_ALL);
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> accounts;
  for (GList* it = found->items; it != nullptr; it = it->next) {
    GHashTable* item_attributes = secret_item_get_attributes(static_cast<SecretItem*>(it->data));
    if (item_attributes == nullptr) continue;
    const auto* account = static_cast<const gchar*>(g_hash_table_lookup(item_attributes, "account"));
    if (account != nullptr && is_valid_utf8(account)) accounts.emplace_back(account);
    g_hash_table_unref(item_attributes);
  }
  std::sort(accounts.begin(), accounts.end());
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  return accounts;
}

KeychainBackends open_platform_keychain_backends() {
  return KeychainBackends{std::make_shared<ProtectedKeychainBackend>(), std::make_shared<LegacyKeychainBackend>()};
}

}  // namespace velk::native
