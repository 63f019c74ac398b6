#pragma once
// The last two version steps of the workspace schema. Each runs once, both
// when a schema is built at a version that reaches it and when an older file
// is upgraded one version at a time, inside the caller's transaction (foreign
// keys off); neither begins, commits or rolls back, and neither may run twice
// on the same file (the table or columns it adds would already exist).
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// The tasks that a memory-fallback plan enqueued; a task's mark goes with it.
extern const std::string_view kMemoryFallbackTaskTable;
// The takeout times, the pause cause and the count of recent plain history
// pages of live sync runs (existing runs: NULL, and 0 pages).
extern const std::string_view kLiveSyncRunTakeoutColumns;

// 270→271: creates `llm_memory_fallback_task`.
StoreStatus step_to_271(Connection& connection);
// 271→272: adds the six columns above to `live_sync_run`.
StoreStatus step_to_272(Connection& connection);

}  // namespace velk::graph::schema
