#pragma once
// The statements of the rate ledger that several stores share. Each runs on
// the caller's connection, inside the caller's transaction when it has one.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// Login attempts, retry times, connection attempts and enrichment usage are
// kept for seven days; no login window is longer.
inline constexpr std::int64_t kLedgerRetentionSecs = 604'800;
// Request reservations are kept for seven days.
inline constexpr std::int64_t kRequestLogRetentionMs = 604'800'000;

// The `source_account` row of the Telegram account with this external id;
// "invalid_selection" when there is none.
StoreResult<std::int64_t> find_telegram_account_id(Connection& connection, std::string_view external_id);

// Deletes the ledger's login, retry, connection and usage rows whose time is
// before `now_secs` minus seven days.
StoreStatus prune_rate_ledger(Connection& connection, std::int64_t now_secs);

// Deletes the request reservations older than `now_ms` minus seven days.
StoreStatus prune_request_log(Connection& connection, std::int64_t now_ms);

// The scope's hold: the later of its set `flood_until` and `locked_until`
// (none when neither is set or the scope has no row), and whether it lies
// after `now_secs`.
struct HoldState {
  bool active = false;
  std::optional<std::int64_t> until;
  bool operator==(const HoldState&) const = default;
};
StoreResult<HoldState> read_hold_until(Connection& connection, std::string_view scope_hash, std::int64_t now_secs);

// One entry of a sliding window: a time and how many attempts it stands for.
struct WindowAttempt {
  std::int64_t at = 0;
  std::int64_t count = 1;
};

// The sliding-window check over the attempts inside a window (oldest first):
// none when they and the new attempt stay within `limit`; else the time of
// the attempt whose leaving the window makes room, plus the window length
// (saturating). "record_limit" for a negative limit; "internal_error" when
// the attempts cannot make room (a limit of 0, or counts below 1).
StoreResult<std::optional<std::int64_t>> window_retry_time(std::span<const WindowAttempt> attempts,
                                                           std::int64_t window_secs, std::int64_t limit);

// Count, earliest and latest reservation of a scope since a time.
struct ReservationWindow {
  std::int64_t count = 0;
  std::optional<std::int64_t> earliest_ms;
  std::optional<std::int64_t> latest_ms;
  bool operator==(const ReservationWindow&) const = default;
};

// The scope's reservations at or after `start_ms`, in one bucket or in all
// when `bucket` is absent.
StoreResult<ReservationWindow> count_reservations_since(Connection& connection, std::string_view scope_hash,
                                                        std::optional<std::string_view> bucket, std::int64_t start_ms);

// The time of the reservation `offset` places after the oldest one at or
// after `start_ms` (offset 0 is the oldest); none when there are not that many.
StoreResult<std::optional<std::int64_t>> reservation_time_at_offset(Connection& connection,
                                                                    std::string_view scope_hash,
                                                                    std::optional<std::string_view> bucket,
                                                                    std::int64_t start_ms, std::int64_t offset);

}  // namespace velk::graph
