#pragma once
// The keychains of this platform. The primary one is the desktop's Secret
// Service (over libsecret). Linux never had the older file keychain that the
// migration drains, so the legacy backend is always empty.
#include <memory>

#include "native/src/keychain/secret_store.h"

namespace velk::native {

// Items of the Secret Service's default collection carrying the attributes
// "service" and "account"; values are stored as binary. Every call blocks on
// the session bus: callers on the asynchronous runtime use its blocking pool.
// No session bus or no Secret Service on it: `keychain_unavailable`; a
// collection that stays locked (the unlock prompt refused): `keychain_denied`;
// two items for one (service, account): `keychain_conflict`.
class ProtectedKeychainBackend final : public SecretStore {
 public:
  KeychainResult<std::optional<SecretBytes>> get_secret(std::string_view service, std::string_view account) override;
  KeychainStatus set_secret(std::string_view service, std::string_view account, std::string_view secret) override;
  KeychainStatus delete_secret(std::string_view service, std::string_view account) override;
  KeychainResult<std::vector<std::string>> list_accounts(std::string_view service) override;
};

// Holds nothing and accepts no writes: reads are absent, lists empty,
// deletes succeed, a write is `keychain_unavailable`.
class LegacyKeychainBackend final : public SecretStore {
 public:
  KeychainResult<std::optional<SecretBytes>> get_secret(std::string_view, std::string_view) override {
    return std::optional<SecretBytes>{};
  }
  KeychainStatus set_secret(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(KeychainErrorKind::keychain_unavailable);
  }
  KeychainStatus delete_secret(std::string_view, std::string_view) override { return {}; }
  KeychainResult<std::vector<std::string>> list_accounts(std::string_view) override {
    return std::vector<std::string>{};
  }
};

// New handles of the two platform backends (nothing is cached between calls).
KeychainBackends open_platform_keychain_backends();

// Service and account names the backends accept: 1 to 4,096 bytes of valid
// UTF-8 (the bus refuses anything else).
bool is_valid_keychain_name(std::string_view name);

}  // namespace velk::native
