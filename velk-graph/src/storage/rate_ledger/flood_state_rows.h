#pragma once
// The stored form of a scope's flood state: one `live_flood_state` row and
// its events in `live_rate_event`, run-length encoded (one row per distinct
// millisecond and kind, with the number of events there).
#include <string_view>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/rate_ledger/flood_state.h"

namespace velk::graph {

// The scope's stored state; the empty state when it has no row. Each event
// list holds at most the newest `kMaxRateEvents` events. "schema_error" for
// counters beyond 32 bits, an unknown event kind or a negative count.
StoreResult<FloodState> read_flood_state(Connection& connection, std::string_view scope_hash);

// Replaces the scope's row and all its events with `state`.
StoreStatus write_flood_state(Connection& connection, std::string_view scope_hash, const FloodState& state);

}  // namespace velk::graph
