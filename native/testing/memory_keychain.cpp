#include "native/testing/memory_keychain.h"

namespace velk::native::testing {

std::optional<KeychainErrorKind> MemoryKeychain::planted(Operation operation, std::string_view service) const {
  for (const auto& key : {std::make_pair(operation, std::string(service)), std::make_pair(operation, std::string())}) {
    if (auto it = failures_.find(key); it != failures_.end()) return it->second;
  }
  return std::nullopt;
}

KeychainResult<std::optional<SecretBytes>> MemoryKeychain::get_secret(std::string_view service,
                                                                      std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto error = planted(Operation::get, service)) return std::unexpected(*error);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::optional<SecretBytes>{};
  return std::optional<SecretBytes>(SecretBytes(it->second));
}

KeychainStatus MemoryKeychain::set_secret(std::string_view service, std::string_view account,
                                          std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto error = planted(Operation::set, service)) return std::unexpected(*error);
  items_[{std::string(service), std::string(account)}] = write_replacement_ ? *write_replacement_ : std::string(secret);
  return {};
}

KeychainStatus MemoryKeychain::delete_secret(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto error = planted(Operation::remove, service)) return std::unexpected(*error);
  items_.erase({std::string(service), std::string(account)});
  return {};
}

KeychainResult<std::vector<std::string>> MemoryKeychain::list_accounts(std::string_view service) {
  std::lock_guard lock(mutex_);
  if (auto error = planted(Operation::list, service)) return std::unexpected(*error);
  std::vector<std::string> out;
  for (const auto& [key, value] : items_) {
    if (key.first == service) out.push_back(key.second);
  }
  return out;  // the map keeps them sorted and unique
}

void MemoryKeychain::fail(Operation operation, KeychainErrorKind error, std::string service) {
  std::lock_guard lock(mutex_);
  failures_[{operation, std::move(service)}] = error;
}

void MemoryKeychain::corrupt_writes(std::string replacement) {
  std::lock_guard lock(mutex_);
  write_replacement_ = std::move(replacement);
}

void MemoryKeychain::put(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  items_[{std::string(service), std::string(account)}] = std::string(secret);
}

std::optional<std::string> MemoryKeychain::peek(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryKeychain::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace velk::native::testing
