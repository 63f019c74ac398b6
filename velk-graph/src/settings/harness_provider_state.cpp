#include "velk-graph/src/settings/harness_provider_state.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr int kMaxJsonDepth = 64;

constexpr std::string_view kSelectState =
    "SELECT enabled,is_primary,model,reserve_pct,last_probe_version,last_probe_result, "
    "last_probe_at,last_quota_json,quota_observed_at,paused_reason,paused_until,updated_at, "
    "drift_reason FROM harness_provider_state WHERE provider=?1";

constexpr std::string_view kDemoteOtherPrimary =
    "UPDATE harness_provider_state SET is_primary=0,updated_at=?2 WHERE provider<>?1 AND is_primary=1";

constexpr std::string_view kUpsertSettings =
    "INSERT INTO harness_provider_state(provider,enabled,is_primary,model,reserve_pct,updated_at) "
    "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(provider) DO UPDATE SET enabled=excluded.enabled, "
    "is_primary=excluded.is_primary,model=excluded.model, "
    "reserve_pct=excluded.reserve_pct,updated_at=excluded.updated_at";

constexpr std::string_view kEnsureRow =
    "INSERT OR IGNORE INTO harness_provider_state(provider,model,updated_at) VALUES(?1,?2,?3)";

constexpr std::string_view kDisable =
    "UPDATE harness_provider_state SET enabled=0,is_primary=0,paused_reason=NULL, "
    "paused_until=NULL,drift_reason=NULL, "
    "drift_baseline_run_id=(SELECT COALESCE(MAX(id),0) FROM llm_task_run), "
    "updated_at=?2 WHERE provider=?1";

constexpr std::string_view kClearDrift =
    "UPDATE harness_provider_state SET drift_reason = NULL, "
    "drift_baseline_run_id = (SELECT COALESCE(MAX(id), 0) FROM llm_task_run), "
    "updated_at = ?2 WHERE provider = ?1";

constexpr std::string_view kDeleteQueuedTasks =
    "DELETE FROM llm_task WHERE state IN ('queued','leased') AND frozen_execution_profile_digest IS NOT NULL "
    "AND model_key = ?1 || frozen_execution_profile_digest";

// ---- quota snapshot ----

using Json = nlohmann::json;

std::optional<HarnessQuotaStatus> quota_status_from(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "allowed") return HarnessQuotaStatus::allowed;
  if (text == "allowed_warning") return HarnessQuotaStatus::allowed_warning;
  if (text == "rejected") return HarnessQuotaStatus::rejected;
  if (text == "unknown") return HarnessQuotaStatus::unknown;
  return std::nullopt;
}

std::optional<HarnessQuotaWindowKind> window_kind_from(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "five_hour") return HarnessQuotaWindowKind::five_hour;
  if (text == "weekly") return HarnessQuotaWindowKind::weekly;
  if (text == "other") return HarnessQuotaWindowKind::other;
  return std::nullopt;
}

// An optional boolean member: missing or null is unknown; any other type is
// not a boolean and makes the snapshot unreadable (`ok` false).
std::optional<bool> optional_bool_member(const Json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<bool>();
}

std::optional<HarnessQuotaWindow> parse_window(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  HarnessQuotaWindow window;
  auto kind = object.find("kind");
  if (kind == object.end()) return std::nullopt;
  auto parsed_kind = window_kind_from(*kind);
  if (!parsed_kind) return std::nullopt;
  window.kind = *parsed_kind;

  // An unsigned 16-bit integer; fractions and negative numbers are not.
  auto used = object.find("used_ratio_milli");
  if (used == object.end() || !used->is_number_unsigned()) return std::nullopt;
  auto used_value = used->get<std::uint64_t>();
  if (used_value > kMaxHarnessUsedRatioMilli) return std::nullopt;
  window.used_ratio_milli = static_cast<std::uint16_t>(used_value);

  auto resets = object.find("resets_at");
  if (resets != object.end() && !resets->is_null()) {
    // A negative reset time is parsed as a signed integer and refused here,
    // like any value that is not a whole number within 64 signed bits.
    if (!resets->is_number_unsigned()) return std::nullopt;
    auto value = resets->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    window.resets_at = static_cast<std::int64_t>(value);
  }
  return window;
}

// ---- stored state ----

StoreResult<HarnessProviderState> state_from_row(const Statement& row, HarnessProvider provider) {
  namespace col = row_columns;
  HarnessProviderState state = default_harness_provider_state(provider);
  std::int64_t reserve_pct = 0;
  std::optional<std::string> quota_json;
  std::optional<std::string> drift;
  RowFieldReader read(row);
  read(state.enabled, col::flag, 0);
  read(state.is_primary, col::flag, 1);
  read(state.model, col::text, 2);
  read(reserve_pct, col::int64, 3);
  read(state.last_probe_version, col::optional_text, 4);
  read(state.last_probe_result, col::optional_text, 5);
  read(state.last_probe_at, col::optional_int64, 6);
  read(quota_json, col::optional_text, 7);
  read(state.quota_observed_at, col::optional_int64, 8);
  read(state.paused_reason, col::optional_text, 9);
  read(state.paused_until, col::optional_int64, 10);
  read(state.updated_at, col::int64, 11);
  read(drift, col::optional_text, 12);
  if (!read.status()) return fail(read.status().error());

  if (reserve_pct < 0 || reserve_pct > std::numeric_limits<std::uint8_t>::max()) {
    return fail(StoreError::with_detail(StoreErrorKind::schema_error, "HarnessReserveOutOfRange",
                                        "a harness provider's reserve does not fit 8 bits"));
  }
  state.reserve_pct = static_cast<std::uint8_t>(reserve_pct);
  if (quota_json) state.quota = parse_harness_quota_snapshot(*quota_json);
  if (drift == "json_invalid_rate_high") {
    state.drift_reason = HarnessDriftReason::json_invalid_rate_high;
  } else if (drift == "rejected_rate_high") {
    state.drift_reason = HarnessDriftReason::rejected_rate_high;
  }
  return state;
}

bool settings_are_valid(const HarnessSettingsUpdateDto& settings) {
  return settings.reservePct <= kMaxHarnessReservePct && is_valid_harness_model_text(settings.model);
}

// The deadline-mode handle of the store: owner-facing settings writes wait
// for the writer and the engine only up to the write time-out in total.
Store deadline_store(const Store& store) { return store.with_writer_wait(WriterWaitMode::deadline); }

// Owner-facing settings: lock and engine together within 250 ms.
WriteOptions owner_write_options() {
  WriteOptions options;
  options.deadline_budget = kOwnerWriteBudget;
  return options;
}

}  // namespace

std::optional<HarnessQuotaSnapshot> parse_harness_quota_snapshot(std::string_view json) {
  if (json.size() > kMaxHarnessQuotaJsonBytes) return std::nullopt;
  bool too_deep = false;
  Json::parser_callback_t limit_depth = [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) too_deep = true;
    return !too_deep;
  };
  Json document;
  try {
    document = Json::parse(json.begin(), json.end(), limit_depth, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (too_deep || document.is_discarded() || !document.is_object()) return std::nullopt;

  HarnessQuotaSnapshot snapshot;
  auto windows = document.find("windows");
  if (windows == document.end() || !windows->is_array() || windows->size() > kMaxHarnessQuotaWindows) {
    return std::nullopt;
  }
  for (const auto& element : *windows) {
    auto window = parse_window(element);
    if (!window) return std::nullopt;
    snapshot.windows.push_back(*window);
  }
  auto status = document.find("status");
  if (status == document.end()) return std::nullopt;
  auto parsed_status = quota_status_from(*status);
  if (!parsed_status) return std::nullopt;
  snapshot.status = *parsed_status;
  bool ok = true;
  snapshot.overage_active = optional_bool_member(document, "overage_active", ok);
  snapshot.ordinary_allowed = optional_bool_member(document, "ordinary_allowed", ok);
  if (!ok) return std::nullopt;
  return snapshot;
}

HarnessProviderState default_harness_provider_state(HarnessProvider provider) {
  HarnessProviderState state;
  state.provider = provider;
  state.model = std::string(harness_default_model(provider));
  state.reserve_pct = kDefaultHarnessReservePct;
  return state;
}

StoreResult<HarnessProviderState> read_harness_provider_state(Connection& connection, HarnessProvider provider) {
  auto stmt = connection.cached(kSelectState);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(harness_provider_text(provider)); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return default_harness_provider_state(provider);
  return state_from_row(*stmt, provider);
}

StoreResult<std::vector<HarnessProviderState>> list_harness_provider_states(Connection& connection) {
  std::vector<HarnessProviderState> states;
  for (auto provider : kHarnessProviders) {
    auto state = read_harness_provider_state(connection, provider);
    if (!state) return fail(state.error());
    states.push_back(std::move(*state));
  }
  return states;
}

StoreResult<HarnessProviderState> update_harness_settings(const Store& store,
                                                          const HarnessSettingsUpdateDto& settings,
                                                          HarnessProviderWork& work) {
  if (!settings_are_valid(settings)) return fail(StoreErrorKind::invalid_selection);
  const auto provider_text = harness_provider_text(settings.provider);
  auto state = store_write(deadline_store(store), owner_write_options(),
                           [&](Connection& conn) -> StoreResult<HarnessProviderState> {
                             const std::int64_t now = unix_now_secs();
                             if (settings.isPrimary) {
                               if (auto s = conn.execute(kDemoteOtherPrimary, provider_text, now); !s) {
                                 return fail(s.error());
                               }
                             }
                             if (auto s = conn.execute(kUpsertSettings, provider_text, settings.enabled,
                                                       settings.isPrimary, settings.model,
                                                       static_cast<std::int64_t>(settings.reservePct), now);
                                 !s) {
                               return fail(s.error());
                             }
                             return read_harness_provider_state(conn, settings.provider);
                           });
  if (!state) return fail(state.error());
  if (!state->enabled) cancel_provider_work(work, settings.provider);
  return state;
}

StoreStatus disable_harness_provider(const Store& store, HarnessProvider provider, std::int64_t now,
                                     HarnessProviderWork& work) {
  const auto provider_text = harness_provider_text(provider);
  auto written = store_write(deadline_store(store), owner_write_options(), [&](Connection& conn) -> StoreStatus {
    if (auto s = conn.execute(kEnsureRow, provider_text, harness_default_model(provider), now); !s) return s;
    if (auto deleted = delete_queued_harness_tasks(conn, provider); !deleted) return fail(deleted.error());
    return conn.execute(kDisable, provider_text, now);
  });
  if (!written) return written;
  cancel_provider_work(work, provider);
  return {};
}

StoreResult<bool> clear_harness_drift(const Store& store, HarnessProvider provider) {
  {
    auto conn = store.connection();
    if (!conn) return fail(conn.error());
    auto state = read_harness_provider_state(**conn, provider);
    if (!state) return fail(state.error());
    if (!state->drift_reason) return false;
  }  // the reading connection goes back before the writer is taken
  if (store.read_only()) return fail(StoreErrorKind::invalid_selection);
  return store_write(store, WriteOptions{}, [&](Connection& conn) -> StoreResult<bool> {
    if (auto s = conn.execute(kClearDrift, harness_provider_text(provider), unix_now_secs()); !s) {
      return fail(s.error());
    }
    return true;
  });
}

StoreResult<std::int64_t> delete_queued_harness_tasks(Connection& connection, HarnessProvider provider) {
  std::string prefix(harness_provider_text(provider));
  prefix += ':';
  if (auto s = connection.execute(kDeleteQueuedTasks, prefix); !s) return fail(s.error());
  return connection.changes();
}

}  // namespace velk::graph
