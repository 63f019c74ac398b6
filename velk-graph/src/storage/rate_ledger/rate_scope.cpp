#include "velk-graph/src/storage/rate_ledger/rate_scope.h"

#include <blake3.h>
#include <openssl/crypto.h>

#include "velk-graph/src/storage/content_digest.h"
#include "velk-graph/src/storage/key_material.h"

namespace velk::graph {

StoreResult<std::string> rate_safety_scope_text(const PacingScope& scope) {
  using namespace std::string_view_literals;
  switch (scope.kind) {
    case PacingScope::Kind::account: {
      if (scope.text.empty() || scope.text.size() > kMaxScopeAccountBytes) return fail(StoreErrorKind::invalid_selection);
      std::string out("account\0"sv);
      out += scope.text;
      return out;
    }
    case PacingScope::Kind::phone: {
      std::string out("phone\0"sv);
      std::size_t digits = 0;
      for (char c : scope.text) {
        if (c >= '0' && c <= '9') {
          out.push_back(c);
          ++digits;
        }
      }
      if (digits < kMinScopePhoneDigits) return fail(StoreErrorKind::invalid_selection);
      return out;
    }
    case PacingScope::Kind::device:
      return std::string("device");
  }
  return fail(StoreErrorKind::invalid_selection);
}

StoreResult<std::string> rate_safety_scope_hash(std::span<const std::uint8_t> scope_key, const PacingScope& scope) {
  auto text = rate_safety_scope_text(scope);
  if (!text) return fail(text.error());

  // The derived key lives in a RawKey, which zeroes its bytes when dropped;
  // the hasher's state holds key-derived words too and is cleansed below.
  RawKey derived;
  static_assert(sizeof(derived.bytes) == BLAKE3_KEY_LEN);
  blake3_hasher hasher;
  blake3_hasher_init_derive_key_raw(&hasher, kRateSafetyScopeContext.data(), kRateSafetyScopeContext.size());
  blake3_hasher_update(&hasher, scope_key.data(), scope_key.size());
  blake3_hasher_finalize(&hasher, derived.bytes.data(), derived.bytes.size());

  Blake3Bytes digest{};
  blake3_hasher_init_keyed(&hasher, derived.bytes.data());
  blake3_hasher_update(&hasher, text->data(), text->size());
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  OPENSSL_cleanse(&hasher, sizeof(hasher));
  return lower_hex(digest);
}

StoreResult<std::string> rate_safety_scope_hash(std::string_view scope_key, const PacingScope& scope) {
  return rate_safety_scope_hash(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(scope_key.data()), scope_key.size()), scope);
}

}  // namespace velk::graph
