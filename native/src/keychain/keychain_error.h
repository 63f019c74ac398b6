#pragma once
// The closed error kinds of the keychain. The code texts are an external
// interface (commands send them as their error code); the order is fixed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace velk::native {

enum class KeychainErrorKind : std::uint8_t {
  keychain_unavailable = 0,
  entitlement_missing = 1,
  keychain_denied = 2,
  keychain_conflict = 3,
  keychain_corrupt = 4,
};

inline constexpr std::array<std::string_view, 5> kKeychainErrorCodes = {
    "keychain_unavailable", "entitlement_missing", "keychain_denied", "keychain_conflict", "keychain_corrupt",
};

constexpr std::string_view code_text(KeychainErrorKind kind) {
  return kKeychainErrorCodes[static_cast<std::size_t>(kind)];
}

constexpr std::optional<KeychainErrorKind> keychain_kind_from_code_text(std::string_view text) {
  for (std::size_t i = 0; i < kKeychainErrorCodes.size(); ++i) {
    if (kKeychainErrorCodes[i] == text) return static_cast<KeychainErrorKind>(i);
  }
  return std::nullopt;
}

template <class T>
using KeychainResult = std::expected<T, KeychainErrorKind>;
using KeychainStatus = std::expected<void, KeychainErrorKind>;

}  // namespace velk::native
