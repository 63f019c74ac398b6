// Schema text: a file format — later steps and the stored schema
// descriptions depend on these texts, so change them only with a migration.
#include "velk-graph/src/storage/migration/version_steps_271_272.h"

namespace velk::graph::schema {

const std::string_view kMemoryFallbackTaskTable = R"SQL(CREATE TABLE llm_memory_fallback_task (
  task_id INTEGER PRIMARY KEY REFERENCES llm_task(id) ON DELETE CASCADE
);
)SQL";

const std::string_view kLiveSyncRunTakeoutColumns =
    R"SQL(ALTER TABLE live_sync_run ADD COLUMN takeout_requested_at INTEGER;
ALTER TABLE live_sync_run ADD COLUMN takeout_ready_at INTEGER;
ALTER TABLE live_sync_run ADD COLUMN takeout_confirm_available_at INTEGER;
ALTER TABLE live_sync_run ADD COLUMN takeout_auto_retry_at INTEGER;
ALTER TABLE live_sync_run ADD COLUMN pause_cause TEXT CHECK(pause_cause IN ('telegram_flood','account_lock','request_budget','takeout_slot','network_backoff'));
ALTER TABLE live_sync_run ADD COLUMN recent_plain_pages INTEGER NOT NULL DEFAULT 0 CHECK(recent_plain_pages >= 0);
)SQL";

StoreStatus step_to_271(Connection& connection) { return connection.exec(kMemoryFallbackTaskTable); }

StoreStatus step_to_272(Connection& connection) { return connection.exec(kLiveSyncRunTakeoutColumns); }

}  // namespace velk::graph::schema
