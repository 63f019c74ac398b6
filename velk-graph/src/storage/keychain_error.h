#pragma once
// The closed error kinds of the keychain. The code texts are an external
// interface (commands send them as their error code); the order is fixed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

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

// The detail name under which a keychain failure travels inside a store
// error (its message is the keychain code text).
inline constexpr std::string_view kKeychainErrorDetail = "Keychain";

// A store error whose inner error is a keychain failure.
inline StoreError keychain_store_error(StoreErrorKind kind, KeychainErrorKind keychain) {
  return StoreError::with_detail(kind, std::string(kKeychainErrorDetail), std::string(code_text(keychain)));
}

// The keychain kind inside a store error, if its inner error is one.
inline std::optional<KeychainErrorKind> keychain_error_of(const StoreError& error) {
  if (!error.source || error.source->type != ErrorSource::Type::detail ||
      error.source->debug_name != kKeychainErrorDetail) {
    return std::nullopt;
  }
  return keychain_kind_from_code_text(error.source->message);
}

}  // namespace velk::graph
