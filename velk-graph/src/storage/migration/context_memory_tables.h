#pragma once
// The context memory: the objects (concepts, projects, events, products)
// that analysis finds in the owner's messages and mail, the observations and
// evidence spans behind them, the owner's append-only decisions about them,
// their definition vectors, the derivation and split bookkeeping of the jobs
// that produce them, and the analytics built from them.
//
// A creation step: it runs inside the caller's transaction with foreign keys
// off, creates every object only when it is absent, and may run again on a
// file that already has them without changing anything.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// Commitment bindings and aliases, resolution vetoes, decision bases, the
// source scan, proposals, split and derivation bookkeeping, definition
// vectors with their counter triggers, analytics builds, occurrences and
// state, commitment links, job inputs, the projection state, the job and run
// indexes, objects and labels.
extern const std::string_view kContextMemoryCoreTables;
// The claim indexes of context analysis (after the claim-run index, which
// the step adds itself), the label triggers that feed the dirty queue,
// observations, evidence, assignments, relations, the append-only decision
// log and the owner's objects and allocations.
extern const std::string_view kContextMemoryObservationTables;
// The full-text table over observations and its two clean-up triggers.
extern const std::string_view kContextMemorySearchFts;
// Retained meanings with their bases, and source bindings.
extern const std::string_view kContextMemoryRetainedMeaning;
// The sources an analytics build depends on.
extern const std::string_view kContextMemoryAnalyticsDependency;
// The objects of an analytics build.
extern const std::string_view kContextMemoryAnalyticsObject;
// The person roles of an analytics build.
extern const std::string_view kContextMemoryAnalyticsRole;

// The triggers that raise `owner_revision` of the projection state after
// each owner decision, one per watched table and event.
extern const std::string_view kOwnerRevisionContextDecisionInsert;
extern const std::string_view kOwnerRevisionCommitmentDecisionInsert;
extern const std::string_view kOwnerRevisionCommitmentDecisionUpdate;
extern const std::string_view kOwnerRevisionCommitmentDecisionDelete;

// Runs the texts above in order, adds the claim-run index where it is
// missing, then `ensure_owner_revision_triggers`. The first failure stops
// the step; an engine failure is "busy" (extended code 517) or
// "database_error"; an object named like the claim-run index that is not
// that index is "schema_error".
StoreStatus create_context_memory_tables(Connection& connection);

// For `context_memory_decision` (insert) and `commitment_owner_decision`
// (insert, update, delete): when the table exists, creates each of its
// owner-revision triggers that is missing. A missing table is skipped, so a
// later call adds the triggers of a table created in between.
StoreStatus ensure_owner_revision_triggers(Connection& connection);

}  // namespace velk::graph::schema
