#include "velk-graph/src/merge/feature_transactions.h"

#include "velk-graph/src/storage/merge_run_writes.h"

namespace velk::graph {

std::string_view begin_statement(TransactionBehavior behavior) {
  switch (behavior) {
    case TransactionBehavior::immediate: return "BEGIN IMMEDIATE";
    case TransactionBehavior::exclusive: return "BEGIN EXCLUSIVE";
    case TransactionBehavior::deferred: break;
  }
  return "BEGIN DEFERRED";
}

StoreStatus settle_interrupted_merge_runs(Connection& conn) {
  return run_immediate(conn, [](Connection& db) { return finish_interrupted_merge_runs(db); });
}

StoreResult<HarnessProviderState> read_harness_state(const Store& store, HarnessProvider provider) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  return read_harness_provider_state(**conn, provider);
}

}  // namespace velk::graph
