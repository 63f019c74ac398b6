#pragma once
// The triggers and indexes that keep what the context memory derived
// consistent with its inputs: analytics builds are marked invalid when a
// message, mail, identity, owner decision or context row they were computed
// from changes; retained meanings and resolution sweeps are forgotten when a
// message is withdrawn; and the two consumers of the definition-eligibility
// snapshot (embedding and resolution) have their revision raised when a row
// the snapshot covers changes. The step creates no tables.
//
// A creation step: it runs once on the database being built, inside the
// caller's transaction with foreign keys off, after every table it names
// exists; it never begins, commits or rolls back, and stops at its first
// failing statement. It is not idempotent (a second run finds its triggers).
// An engine failure is "busy" (extended code 517) or "database_error".
#include <span>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

// Marking a build invalid drops the analytics state that publishes it and
// invalidates the append builds rooted in it.
extern const std::string_view kContextAggregateInvalidatedTrigger;

// One trigger that marks analytics builds invalid:
//   CREATE TRIGGER <name> <timing> ON <table>[ WHEN <condition>]
//   BEGIN UPDATE context_memory_analytics_build SET invalidated=1
//         WHERE invalidated=0[ AND <builds>]; END
struct AnalyticsInvalidationTrigger {
  std::string_view name;
  // "BEFORE UPDATE", "AFTER INSERT", ...
  std::string_view timing;
  std::string_view table;
  // Empty: the trigger fires on every row.
  std::string_view condition;
  // Which valid builds lose their validity; empty: every one.
  std::string_view builds;
};
// Every invalidation trigger but the one above, in creation order.
extern const std::span<const AnalyticsInvalidationTrigger> kAnalyticsInvalidationTriggers;

// The chat-unit indexes of priority and actor scans.
extern const std::string_view kContextMemoryUnitIndexes;
// The index of withdrawn messages and the four triggers that forget retained
// meanings bound to a withdrawn message and drop the two resolution caches.
extern const std::string_view kContextMemoryWithdrawalObjects;
// The scan of context units by source kind.
extern const std::string_view kContextMemorySourceUnitScanIndex;

// The `profile_decision_cache` keys of the two resolution caches.
inline constexpr std::string_view kResolutionSweepCacheKey = "context-memory-resolution-sweep:v1";
inline constexpr std::string_view kResolutionLexicalCacheKey = "context-memory-resolution-lexical:v1";

// ---- step ----

// In order: the invalidation triggers, the unit and withdrawal indexes with
// the withdrawal triggers, the definition-eligibility triggers (all but the
// insert pair of `message_revision`, which a later version step adds), the
// context unit revision triggers, the resolution-ready index and the source
// unit scan index.
StoreStatus create_context_memory_catalog_triggers(Connection& connection);

// The creation piece "context memory objects and catalog".
inline StoreStatus create_context_memory_catalog(Connection& connection) {
  return create_context_memory_catalog_triggers(connection);
}

}  // namespace velk::graph::schema
