#pragma once
// Schema steps of the leased language-model task queue, the relaxed origin
// rule of person facts, the current values of account observations and the
// map from message revisions to rows of the message full-text table. Each
// step looks before it acts, so a second run (or a run on a file that already
// has the objects) changes nothing. None begins, commits or rolls back: the
// caller holds the transaction, with foreign keys off where a table is rebuilt.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// Tasks, task runs, the queue control table and its 'default' row.
extern const std::string_view kLlmTaskQueueBatch;
// The battery switch of the workspace preferences.
extern const std::string_view kLlmAllowBatteryColumn;
// The per-person opt-out and the index of tasks by state and update time.
extern const std::string_view kLlmPersonExclusionBatch;
// The queue's three feature switches, each on by default.
extern const std::string_view kLlmFactsEnabledColumn;
extern const std::string_view kLlmBriefsEnabledColumn;
extern const std::string_view kLlmMergesEnabledColumn;

// The origin rule of `person_fact` before and after the relaxation that lets
// facts of the legacy profile extractor carry no extraction id.
extern const std::string_view kPersonFactOriginCheck;
extern const std::string_view kPersonFactRelaxedOriginCheck;
// The lease generation of tasks, for a task table that lacks it.
extern const std::string_view kLlmTaskLeaseGenerationColumn;
// The lookup index of contact topics.
extern const std::string_view kContactTopicLabelVersionIndex;

// Rebuilds `account_observation` and `account_observation_override` with the
// full list of observed account fields, keeping rows, ids, indexes and the
// append-only triggers.
extern const std::string_view kAccountObservationWidenBatch;
// The current value of each observed key, its index and the trigger that
// keeps it in step with new observations.
extern const std::string_view kAccountObservationCurrentBatch;
// Fills the current values from the observations already present.
extern const std::string_view kAccountObservationCurrentBackfill;
// Marks dirty the profiles of persons whose current observations feed them.
extern const std::string_view kAccountObservationDirtyProfiles;

// The map table, two message indexes and the clean-up trigger of full-text rows.
extern const std::string_view kMessageSearchMapBatch;
// Maps every full-text row already present.
extern const std::string_view kMessageSearchMapBackfill;

// The leased task queue, the per-person opt-out, the battery switch and the
// queue's feature switches; each part only where missing.
StoreStatus create_llm_task_tables(Connection& connection);
// Rebuilds `person_fact` under the relaxed origin rule when it still has the
// old one (foreign keys must be off: "database_error" otherwise; a text with
// neither rule is "database_error" too), re-imports the legacy profile facts
// of every active person with a current profile snapshot, adds the task lease
// generation and the contact topic index where missing, and ensures the agent
// data-revision triggers.
StoreStatus relax_person_fact_origin_check(Connection& connection);
// Widens the observed account fields where the stored text lacks the newest
// one, creates the current-value table and, when it is new, fills it and marks
// the affected profiles dirty.
StoreStatus widen_account_observation_fields(Connection& connection);
// Creates the revision-to-full-text map and, when it is new, fills it; fails
// with "schema_error" when map and full-text table hold different row counts.
StoreStatus create_message_search_map(Connection& connection);

}  // namespace velk::graph::schema
