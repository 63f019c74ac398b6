#include "velk-graph/src/storage/rate_ledger/rate_scope.h"

#include "velk-graph/src/storage/blake3_helper.h"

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
  // the helper wipes the hasher states that saw it.
  RawKey derived;
  static_assert(sizeof(derived.bytes) == kBlake3OutBytes);
  blake3_derive_key_into(kRateSafetyScopeContext, scope_key, derived.bytes);
  return blake3_out_hex(blake3_keyed_hash(derived.bytes, std::string_view(*text)));
}

StoreResult<std::string> rate_safety_scope_hash(std::string_view scope_key, const PacingScope& scope) {
  return rate_safety_scope_hash(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(scope_key.data()), scope_key.size()), scope);
}

}  // namespace velk::graph
