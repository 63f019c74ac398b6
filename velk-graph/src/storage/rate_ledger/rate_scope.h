#pragma once
// The names of pacing scopes in the rate ledger. A scope (an account, a phone
// number or this device) is never stored in clear: every `scope_hash` column
// holds a keyed BLAKE3 hash of the scope text under the workspace's ledger
// key, so the same scope hashes differently in different workspaces.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

inline constexpr std::string_view kRateSafetyScopeContext = "quorve 2026-09-23 live rate-safety scope v1";
inline constexpr std::size_t kMaxScopeAccountBytes = 256;
inline constexpr std::size_t kMinScopePhoneDigits = 5;

// What a budget, hold or statistic belongs to.
struct PacingScope {
  enum class Kind : std::uint8_t { account, phone, device };
  Kind kind = Kind::device;
  std::string text;  // the account text or the phone text; empty for the device

  static PacingScope account(std::string text) { return {Kind::account, std::move(text)}; }
  static PacingScope phone(std::string text) { return {Kind::phone, std::move(text)}; }
  static PacingScope device() { return {Kind::device, {}}; }
  bool operator==(const PacingScope&) const = default;
};

// The bytes that name the scope: "account", a zero byte and the account text
// (1 to 256 bytes); "phone", a zero byte and the ASCII digits of the phone
// text (at least 5, everything else dropped); or "device". "invalid_selection"
// for an account text of another length or too few digits.
StoreResult<std::string> rate_safety_scope_text(const PacingScope& scope);

// The scope's `scope_hash`: 64 lowercase hexadecimal characters of the BLAKE3
// keyed hash of the scope text, keyed with the key that BLAKE3 derives from
// `scope_key` under the rate-safety context. The derived key is wiped after use.
StoreResult<std::string> rate_safety_scope_hash(std::span<const std::uint8_t> scope_key, const PacingScope& scope);
StoreResult<std::string> rate_safety_scope_hash(std::string_view scope_key, const PacingScope& scope);

}  // namespace velk::graph
