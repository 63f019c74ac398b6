// The keychain over the Secret Service (libsecret). Items carry the two
// attributes "service" and "account" under the application's own schema.
#include <libsecret/secret.h>

#include <algorithm>
#include <memory>

#include "native/src/keychain.h"

namespace velk::native {
namespace {

const SecretSchema* item_schema() {
  static const SecretSchema schema = {
      "ai.fenmar.velk.KeychainItem",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

struct ListHolder {
  GList* list = nullptr;
  ~ListHolder() { g_list_free_full(list, g_object_unref); }
};

// How a failure of the secret store reads to callers: a locked collection or
// a dismissed prompt is the owner's refusal; a malformed item is corrupt;
// everything else (no service on the bus, no reply) is unavailable.
KeychainErrorKind kind_of(const GError* error) {
  if (error == nullptr) return KeychainErrorKind::keychain_unavailable;
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED:
        return KeychainErrorKind::keychain_denied;
      case SECRET_ERROR_ALREADY_EXISTS:
        return KeychainErrorKind::keychain_conflict;
      case SECRET_ERROR_INVALID_FILE_FORMAT:
        return KeychainErrorKind::keychain_corrupt;
      default:
        return KeychainErrorKind::keychain_unavailable;
    }
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return KeychainErrorKind::keychain_denied;
  return KeychainErrorKind::keychain_unavailable;
}

std::string text(std::string_view v) { return std::string(v); }

class SecretServiceKeychain final : public KeychainStore {
 public:
  std::expected<bool, KeychainErrorKind> read(std::string_view service, std::string_view account,
                                              const SecretReader& use) override {
    ErrorHolder e;
    ListHolder items;
    const auto s = text(service), a = text(account);
    items.list = secret_password_search_sync(
        item_schema(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &e.error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (e.error != nullptr) return std::unexpected(kind_of(e.error));
    if (items.list == nullptr) return false;
    if (items.list->next != nullptr) return std::unexpected(KeychainErrorKind::keychain_conflict);
    auto* item = static_cast<SecretRetrievable*>(items.list->data);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &e.error);
    if (e.error != nullptr) return std::unexpected(kind_of(e.error));
    if (value == nullptr) return std::unexpected(KeychainErrorKind::keychain_denied);  // still locked
    // The value's memory is the store's own secure memory, cleared when released.
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> held(value, &secret_value_unref);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (bytes == nullptr || g_utf8_validate(bytes, static_cast<gssize>(length), nullptr) == FALSE) {
      return std::unexpected(KeychainErrorKind::keychain_corrupt);
    }
    if (use) use(std::string_view(bytes, length));
    return true;
  }

  std::expected<void, KeychainErrorKind> write(std::string_view service, std::string_view account,
                                               std::string_view value) override {
    ErrorHolder e;
    const auto s = text(service), a = text(account);
    const std::string label = s + " (" + a + ")";
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> held(secret, &secret_value_unref);
    const gboolean stored = secret_password_store_binary_sync(item_schema(), SECRET_COLLECTION_DEFAULT,
                                                              label.c_str(), secret, nullptr, &e.error, "service",
                                                              s.c_str(), "account", a.c_str(), nullptr);
    if (stored == FALSE) return std::unexpected(kind_of(e.error));
    return {};
  }

  std::expected<void, KeychainErrorKind> remove(std::string_view service, std::string_view account) override {
    ErrorHolder e;
    const auto s = text(service), a = text(account);
    secret_password_clear_sync(item_schema(), nullptr, &e.error, "service", s.c_str(), "account", a.c_str(),
                               nullptr);
    if (e.error != nullptr) return std::unexpected(kind_of(e.error));
    return {};
  }

  std::expected<std::vector<std::string>, KeychainErrorKind> list_accounts(std::string_view service) override {
    ErrorHolder e;
    ListHolder items;
    const auto s = text(service);
    items.list = secret_password_search_sync(item_schema(), SECRET_SEARCH_ALL, nullptr, &e.error, "service",
                                             s.c_str(), nullptr);
    if (e.error != nullptr) return std::unexpected(kind_of(e.error));
    std::vector<std::string> accounts;
    for (GList* it = items.list; it != nullptr; it = it->next) {
      GHashTable* attributes = secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(it->data));
      if (attributes == nullptr) continue;
      if (const auto* account = static_cast<const gchar*>(g_hash_table_lookup(attributes, "account"))) {
        accounts.emplace_back(account);
      }
      g_hash_table_unref(attributes);
    }
    std::sort(accounts.begin(), accounts.end());
    accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
    return accounts;
  }
};

}  // namespace

std::expected<std::shared_ptr<KeychainStore>, KeychainErrorKind> open_keychain_store() {
  ErrorHolder e;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e.error);
  if (service == nullptr) return std::unexpected(KeychainErrorKind::keychain_unavailable);
  g_object_unref(service);
  return std::make_shared<SecretServiceKeychain>();
}

}  // namespace velk::native
