#pragma once
// A keychain held in memory, for tests and developer tools only: the product
// never links it (without a Secret Service the application refuses to
// start rather than keep keys anywhere else). A failure kind can be set to
// make every operation fail with it.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "native/src/keychain.h"

namespace velk::native {

class MemoryKeychain final : public KeychainStore {
 public:
  MemoryKeychain() = default;
  ~MemoryKeychain() override;

  std::expected<bool, KeychainErrorKind> read(std::string_view service, std::string_view account,
                                              const SecretReader& use) override;
  std::expected<void, KeychainErrorKind> write(std::string_view service, std::string_view account,
                                               std::string_view value) override;
  std::expected<void, KeychainErrorKind> remove(std::string_view service, std::string_view account) override;
  std::expected<std::vector<std::string>, KeychainErrorKind> list_accounts(std::string_view service) override;

  // Every later operation fails with `kind` (nothing: they work again).
  void fail_with(std::optional<KeychainErrorKind> kind);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<KeychainErrorKind> failure_;
};

}  // namespace velk::native
