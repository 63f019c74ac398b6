#include "native/test_keychain/src/memory_keychain.h"

#include <string.h>

namespace velk::native {
namespace {

void wipe(std::string& value) {
  explicit_bzero(value.data(), value.size());
  value.clear();
}

}  // namespace

MemoryKeychain::~MemoryKeychain() {
  for (auto& [key, value] : items_) wipe(value);
}

std::expected<bool, KeychainErrorKind> MemoryKeychain::read(std::string_view service, std::string_view account,
                                                            const SecretReader& use) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  const auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return false;
  if (use) use(it->second);
  return true;
}

std::expected<void, KeychainErrorKind> MemoryKeychain::write(std::string_view service, std::string_view account,
                                                             std::string_view value) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  auto& slot = items_[{std::string(service), std::string(account)}];
  wipe(slot);
  slot.assign(value);
  return {};
}

std::expected<void, KeychainErrorKind> MemoryKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  const auto it = items_.find({std::string(service), std::string(account)});
  if (it != items_.end()) {
    wipe(it->second);
    items_.erase(it);
  }
  return {};
}

std::expected<std::vector<std::string>, KeychainErrorKind> MemoryKeychain::list_accounts(std::string_view service) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  std::vector<std::string> accounts;
  for (const auto& [key, value] : items_) {
    if (key.first == service) accounts.push_back(key.second);
  }
  return accounts;
}

void MemoryKeychain::fail_with(std::optional<KeychainErrorKind> kind) {
  std::lock_guard lock(mutex_);
  failure_ = kind;
}

}  // namespace velk::native
