#pragma once
// Expiry of AI task-run reservations that never received an execution run:
// a run reserved by an earlier process (or a crashed one) would otherwise
// hold its budget reservation for ever. The AI audit worker calls the reaper
// at each of its runs and, on failure, logs the warning below and tries again
// at its next run.
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// A reservation older than this, in seconds, is stale.
inline constexpr std::int64_t kStaleAiReservationAgeSecs = 1800;

// What the audit worker logs when the reaper fails.
inline constexpr std::string_view kAiReapFailureMessage = "stale AI reservations were not reaped";
inline constexpr std::string_view kAiReapFailureEvent = "ai_audit_reap_error";

// Marks "expired" every `ai_task_run` row still "reserved", without an
// execution run id, that started more than 1800 seconds before `now` (whole
// Unix seconds). Gives the number of rows changed. The check for such rows
// runs without the writer lock, so that the usual case (nothing to reap)
// never waits for or blocks a writer; only the update takes it.
StoreResult<std::int64_t> reap_stale_ai_reservations(const Store& store, std::int64_t now);

}  // namespace velk::graph
