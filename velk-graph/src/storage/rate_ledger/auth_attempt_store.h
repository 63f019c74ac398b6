#pragma once
// The admission of login attempts: each attempt of a login flow is counted
// per scope in sliding windows of at most seven days, and refused while the
// scope is held after floods, while a retry time imposed by the server lies
// ahead, or while a window is full.
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/rate_ledger/live_store_error.h"
#include "velk-graph/src/storage/rate_ledger/rate_scope.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

enum class AuthAttemptKind : std::uint8_t { send_code = 0, qr_login = 1 };
std::string_view auth_attempt_kind_text(AuthAttemptKind kind);

// At most `limit` attempts within `window` (whole seconds, 1 to seven days).
struct RateWindow {
  std::chrono::seconds window{0};
  std::uint64_t limit = 0;
};

struct AuthAdmission {
  bool blocked = false;
  std::int64_t retry_at = 0;  // seconds; meaningful only when blocked
  bool operator==(const AuthAdmission&) const = default;
};

class AuthAttemptStore {
 public:
  virtual ~AuthAttemptStore() = default;
  // 0: records an attempt at `now_secs` unless it is blocked; a blocked
  // attempt records nothing. "invalid_selection" for an empty list of
  // windows or an invalid window, before the store is touched.
  virtual LiveResult<AuthAdmission> admit_auth_attempt(const PacingScope& scope, AuthAttemptKind kind,
                                                       std::span<const RateWindow> windows,
                                                       std::int64_t now_secs) = 0;
  // 1: keeps the later of the stored and the given retry time of the flow.
  virtual LiveStatus record_auth_retry(const PacingScope& scope, AuthAttemptKind kind, std::int64_t retry_at) = 0;
};

class PersistentAuthAttemptStore final : public AuthAttemptStore {
 public:
  PersistentAuthAttemptStore(Store store, SecretString scope_key);

  LiveResult<AuthAdmission> admit_auth_attempt(const PacingScope& scope, AuthAttemptKind kind,
                                               std::span<const RateWindow> windows, std::int64_t now_secs) override;
  LiveStatus record_auth_retry(const PacingScope& scope, AuthAttemptKind kind, std::int64_t retry_at) override;

 private:
  Store store_;
  SecretString scope_key_;
};

}  // namespace velk::graph
