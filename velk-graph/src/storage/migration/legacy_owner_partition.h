#pragma once
// The one-time replay of the plain merge history that a workspace kept before
// owner-join cohorts existed. Every merge, split and undo event gets exactly
// one receipt: "recorded" when the owner-join ledger can be rebuilt from its
// lineage (owner merges then get a "legacy" cohort), "legacy_ambiguous" with
// an issue code when it cannot; cohorts whose history is doubtful are held.
// Owner links whose provenance is proven are flagged as cohort-managed.
// Runs inside the caller's transaction; never begins, commits or rolls back
// it (it uses the savepoint legacy_owner_partition of its own).
#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

StoreStatus partition_legacy_owner_history(Connection& connection);

// The upgrade step from version 261: the owner-join tables, then the
// partition above.
StoreStatus upgrade_step_261(Connection& connection);

}  // namespace velk::graph::schema
