#pragma once
// Cancelling an approved AI execution run: the approval gives up its
// unallocated budget, reservations whose request never left are released,
// unfinished stages are cancelled and the approval's preview hands back its
// stored work, all in one write transaction.
#include <functional>
#include <string_view>

#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// Releases the stored work of the approval's preview, inside the caller's
// write transaction. Owned by the task queues; passed in so that the ledger
// does not depend on them.
using ReleaseApprovalPreview = std::function<StoreStatus(Connection& conn, std::string_view approval_id)>;

// Marks "cancelled" (with no cost, not billed) every run of the execution run
// still "reserved" whose request was not sent. Runs already sent keep their
// reservation: a paid call in flight is settled by its own receipt. Runs on
// `conn` as is: inside the caller's transaction, under the caller's writer.
StoreStatus cancel_unsent_reserved_runs(Connection& conn, std::string_view execution_run_id);
// The same as a write of its own, under the store's writer.
StoreStatus cancel_unsent_reserved_runs(const Store& store, std::string_view execution_run_id);

// Cancels the approval under the store's writer in one immediate
// transaction: an "active", "paused" or already "cancelled" approval becomes
// "cancelled" ("billing_error" keeps its state), its unallocated budget drops
// to 0, its unsent reserved runs are cancelled, its stages not "completed" or
// "skipped" become "cancelled", and `release_preview` runs. An unknown
// approval, or one in another state, is "ai_policy_error"; any failure rolls
// everything back.
StoreStatus cancel_execution_approval(const Store& store, std::string_view approval_id,
                                      const ReleaseApprovalPreview& release_preview);

}  // namespace velk::graph
