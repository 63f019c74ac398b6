#pragma once
// The holes in a Telegram account's archived chats that the live source can
// still fetch: per chat, the message ids missing between the spans the
// imports recorded, kept only when the exports did not cover that time
// already (a hole inside a covered day range is messages that no longer
// exist), reconciled with the stored `live_export_gap` rows so that gaps
// already being fetched keep their progress. Runs on the caller's connection
// inside the caller's write transaction.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;

// A hole shorter than a day in time is not planned.
inline constexpr std::int64_t kUncoveredGapSeconds = 86'400;

// The longest stretch between `from` and `to` that no window covers;
// `windows` sorted by start, then end.
std::int64_t longest_uncovered_stretch(std::int64_t from, std::int64_t to,
                                       const std::vector<std::pair<std::int64_t, std::int64_t>>& windows);

StoreStatus plan_live_export_gaps(Connection& connection, std::int64_t account_id, std::int64_t now);
inline StoreStatus reconcile_live_export_gaps(Connection& connection, std::int64_t account_id, std::int64_t now) {
  return plan_live_export_gaps(connection, account_id, now);
}

}  // namespace velk::graph
