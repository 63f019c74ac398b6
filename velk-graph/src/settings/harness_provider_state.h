#pragma once
// The stored settings and state of the owner's harness providers (agent
// command-line tools that run model tasks on the owner's subscription): one
// `harness_provider_state` row per provider, read with its quota snapshot
// parsed and checked, and the owner's changes to it. The probe, quota, pause
// and drift columns are written by the harness runtime; this file only reads
// them, and clears pause and drift when a provider is disabled.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/settings/harness_provider.h"
#include "velk-graph/src/settings/harness_provider_work.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

inline constexpr std::uint8_t kDefaultHarnessReservePct = 15;
inline constexpr std::uint8_t kMaxHarnessReservePct = 50;
inline constexpr std::size_t kMaxHarnessQuotaWindows = 8;
inline constexpr std::uint16_t kMaxHarnessUsedRatioMilli = 1000;
// The stored quota text is at most this long (the column's own limit).
inline constexpr std::size_t kMaxHarnessQuotaJsonBytes = 4096;

enum class HarnessDriftReason : std::uint8_t {
  json_invalid_rate_high = 0,
  rejected_rate_high = 1,
};

enum class HarnessQuotaStatus : std::uint8_t {
  allowed = 0,
  allowed_warning = 1,
  rejected = 2,
  unknown = 3,
};

enum class HarnessQuotaWindowKind : std::uint8_t {
  five_hour = 0,
  weekly = 1,
  other = 2,
};

struct HarnessQuotaWindow {
  HarnessQuotaWindowKind kind = HarnessQuotaWindowKind::other;
  std::uint16_t used_ratio_milli = 0;  // thousandths of the window used, at most 1000
  std::optional<std::int64_t> resets_at;  // whole seconds, never negative
  bool operator==(const HarnessQuotaWindow&) const = default;
};

// One quota observation of a provider. The optional flags are unknown when
// absent.
struct HarnessQuotaSnapshot {
  std::vector<HarnessQuotaWindow> windows;  // at most 8
  HarnessQuotaStatus status = HarnessQuotaStatus::unknown;
  std::optional<bool> overage_active;
  std::optional<bool> ordinary_allowed;
  bool operator==(const HarnessQuotaSnapshot&) const = default;
};

// Parses a stored quota text: a JSON object with "windows" (at most 8 objects
// of "kind", "used_ratio_milli" and optional "resets_at"), "status" and the
// optional booleans "overage_active" and "ordinary_allowed"; unknown members
// are ignored. Nothing when the text does not parse or breaks a limit (more
// than 8 windows, a used ratio above 1000, a negative reset time).
std::optional<HarnessQuotaSnapshot> parse_harness_quota_snapshot(std::string_view json);

struct HarnessProviderState {
  HarnessProvider provider = HarnessProvider::claude_code;
  bool enabled = false;
  bool is_primary = false;
  std::string model;
  std::uint8_t reserve_pct = kDefaultHarnessReservePct;
  std::optional<std::string> last_probe_version;
  std::optional<std::string> last_probe_result;
  std::optional<std::int64_t> last_probe_at;
  std::optional<HarnessQuotaSnapshot> quota;
  std::optional<std::int64_t> quota_observed_at;
  std::optional<std::string> paused_reason;
  std::optional<std::int64_t> paused_until;
  std::int64_t updated_at = 0;  // 0 for a provider without a row
  std::optional<HarnessDriftReason> drift_reason;
  bool operator==(const HarnessProviderState&) const = default;
};

// The state of a provider that has no row: not enabled, not primary, the
// provider's default model, a reserve of 15 percent, nothing else.
HarnessProviderState default_harness_provider_state(HarnessProvider provider);

// The settings the owner changes. The member names are the request's keys.
struct HarnessSettingsUpdateDto {
  HarnessProvider provider = HarnessProvider::claude_code;
  bool enabled = false;
  bool isPrimary = false;
  std::string model;
  std::uint8_t reservePct = kDefaultHarnessReservePct;
};

// Reads the provider's row; the default state when it has none. A stored
// quota text that is not a valid snapshot reads as no snapshot; a
// `reserve_pct` beyond 8 bits is "schema_error".
StoreResult<HarnessProviderState> read_harness_provider_state(Connection& connection, HarnessProvider provider);

// Both providers' states, "claude_code" first, read on one connection.
StoreResult<std::vector<HarnessProviderState>> list_harness_provider_states(Connection& connection);

// Stores the owner's settings as one deadline-mode write: when the provider
// becomes primary, the other provider stops being primary in the same
// transaction. Settings with a reserve above 50 or a model text that fails
// `is_valid_harness_model_text` are refused with "invalid_selection" before
// the store is touched. After the commit, a provider left disabled has its
// in-flight work cancelled. Gives the provider's new state.
StoreResult<HarnessProviderState> update_harness_settings(const Store& store,
                                                          const HarnessSettingsUpdateDto& settings,
                                                          HarnessProviderWork& work);

// Disables the provider as one deadline-mode write: makes sure its row
// exists, deletes its queued harness tasks, clears enabled, primary, pause
// and drift, and moves the drift baseline to the newest task run; after the
// commit its in-flight work is cancelled. The caller holds a shared lease on
// the open workspace across the call.
StoreStatus disable_harness_provider(const Store& store, HarnessProvider provider, std::int64_t now,
                                     HarnessProviderWork& work);

// Clears the provider's drift mark and moves its drift baseline to the newest
// task run. False, with nothing written, when there was no mark; a read-only
// store refuses a clear with "invalid_selection".
StoreResult<bool> clear_harness_drift(const Store& store, HarnessProvider provider);

// Inside the caller's transaction: deletes the queued and leased tasks whose
// model key is the provider's prefix ("claude_code:" or "codex:") followed by
// their own frozen execution profile digest. Gives the number deleted.
StoreResult<std::int64_t> delete_queued_harness_tasks(Connection& connection, HarnessProvider provider);

}  // namespace velk::graph
