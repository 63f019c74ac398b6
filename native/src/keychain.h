#pragma once
// The keychain: small secrets (the workspace key, account tokens) kept by
// the system's secret store, addressed by a service name and an account
// name. The product uses the Secret Service (libsecret); there is no
// file-backed store. Secret values never leave a read except through the
// caller's reader, which sees them only for the duration of the call.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/src/keychain_error.h"

namespace velk::native {

class KeychainStore {
 public:
  virtual ~KeychainStore() = default;

  // Sees the secret of a read; the view is wiped after the call returns.
  using SecretReader = std::function<void(std::string_view secret)>;

  // True when the item exists (and `use` has seen its value), false when it
  // does not. A value that is not UTF-8 text is "keychain_corrupt"; two items
  // under one name are "keychain_conflict".
  virtual std::expected<bool, KeychainErrorKind> read(std::string_view service, std::string_view account,
                                                      const SecretReader& use) = 0;
  // Creates or replaces the item.
  virtual std::expected<void, KeychainErrorKind> write(std::string_view service, std::string_view account,
                                                       std::string_view value) = 0;
  // Removes the item; removing one that does not exist succeeds.
  virtual std::expected<void, KeychainErrorKind> remove(std::string_view service, std::string_view account) = 0;
  // The accounts of a service, sorted.
  virtual std::expected<std::vector<std::string>, KeychainErrorKind> list_accounts(std::string_view service) = 0;
};

// The system's secret store. "keychain_unavailable" when no Secret Service
// answers on the session bus.
std::expected<std::shared_ptr<KeychainStore>, KeychainErrorKind> open_keychain_store();

}  // namespace velk::native
