#pragma once
// An in-memory keychain for tests and developer tools; never linked into the
// product. Failures can be planted per operation and service.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "native/src/keychain/secret_store.h"

namespace velk::native::testing {

class MemoryKeychain final : public SecretStore {
 public:
  enum class Operation : std::uint8_t { get, set, remove, list };

  KeychainResult<std::optional<SecretBytes>> get_secret(std::string_view service, std::string_view account) override;
  KeychainStatus set_secret(std::string_view service, std::string_view account, std::string_view secret) override;
  KeychainStatus delete_secret(std::string_view service, std::string_view account) override;
  KeychainResult<std::vector<std::string>> list_accounts(std::string_view service) override;

  // Every later `operation` on `service` (any service when empty) fails with `error`.
  void fail(Operation operation, KeychainErrorKind error, std::string service = {});
  // Every later write stores `replacement` instead of what it was given.
  void corrupt_writes(std::string replacement);

  // Direct access for test set-up and checks (no failure applies).
  void put(std::string_view service, std::string_view account, std::string_view secret);
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  std::size_t size() const;

 private:
  std::optional<KeychainErrorKind> planted(Operation operation, std::string_view service) const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::map<std::pair<Operation, std::string>, KeychainErrorKind> failures_;
  std::optional<std::string> write_replacement_;
};

}  // namespace velk::native::testing
