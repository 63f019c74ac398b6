#pragma once
// Keychain failures as they travel inside store errors. The kinds themselves
// belong to the platform keychain.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native/src/keychain/keychain_error.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

using native::code_text;
using native::KeychainErrorKind;
using native::keychain_kind_from_code_text;
using native::kKeychainErrorCodes;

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
