#pragma once
// Transactions the store wraps around feature operations that do not open
// their own: which writer lock, which transaction statement and which closing
// rule each gets. Failures of BEGIN and COMMIT come back as "busy" for a busy
// snapshot, else "database_error"; a failing closure rolls back and its error
// is the result, so pending changes never survive a failed wrapper.
#include <string_view>
#include <type_traits>
#include <utility>

#include "velk-graph/src/settings/harness_provider_state.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {

// BEGIN IMMEDIATE, the closure, COMMIT on a connection whose caller holds the
// writer.
template <class F>
auto run_immediate(Connection& conn, F&& body) -> std::invoke_result_t<F&, Connection&> {
  return run_in_write_frame(conn, std::forward<F>(body));
}

// Locks the writer by the store's wait mode (its failure is the result and
// nothing else runs), takes a pooled connection, runs the closure in an
// immediate transaction and releases the writer at the end.
template <class F>
auto run_locked_immediate(const Store& store, F&& body) -> std::invoke_result_t<F&, Connection&> {
  using Result = std::invoke_result_t<F&, Connection&>;
  auto guard = lock_store_writer(store);
  if (!guard) return Result(fail(guard.error()));
  auto conn = store.connection();
  if (!conn) return Result(fail(conn.error()));
  return run_in_write_frame(**conn, std::forward<F>(body));
}

// The statement that opens a transaction of the connection's configured
// behaviour: "BEGIN DEFERRED" unless the connection was set otherwise.
enum class TransactionBehavior { deferred, immediate, exclusive };
std::string_view begin_statement(TransactionBehavior behavior);

// A read in one transaction that is always rolled back, whatever the read
// returned: one consistent snapshot, nothing left behind, and the connection
// back in autocommit mode.
template <class F>
auto run_rolled_back_read(Connection& conn, F&& read, TransactionBehavior behavior = TransactionBehavior::deferred)
    -> std::invoke_result_t<F&, Connection&> {
  using Result = std::invoke_result_t<F&, Connection&>;
  if (auto begun = conn.exec(begin_statement(behavior)); !begun) {
    if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
    return Result(fail(begun.error()));
  }
  Result result = read(conn);
  if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
  return result;
}

// The apply of one agent write proposal; the caller holds the writer.
template <class Apply>
auto apply_agent_proposal_in_transaction(Connection& conn, Apply&& apply) -> std::invoke_result_t<Apply&, Connection&> {
  return run_immediate(conn, std::forward<Apply>(apply));
}

// Closes the model merge runs an earlier process left running; the caller
// holds the writer.
StoreStatus settle_interrupted_merge_runs(Connection& conn);

// The apply of an agent's goal-create proposal (`apply(conn, proposal, host)`,
// the strategy store's goal creation) under the writer the wrapper takes.
template <class Proposal, class Host, class Apply>
auto apply_agent_goal_create_locked(const Store& store, const Proposal& proposal, Host& host, Apply&& apply)
    -> std::invoke_result_t<Apply&, Connection&, const Proposal&, Host&> {
  return run_locked_immediate(store, [&](Connection& conn) { return apply(conn, proposal, host); });
}

// The read of a prepared circle task side (`read(conn)`), on a pooled
// connection in a transaction that is always rolled back.
template <class Read>
auto read_prepared_task_side(const Store& store, Read&& read) -> std::invoke_result_t<Read&, Connection&> {
  using Result = std::invoke_result_t<Read&, Connection&>;
  auto conn = store.connection();
  if (!conn) return Result(fail(conn.error()));
  return run_rolled_back_read(**conn, std::forward<Read>(read));
}

// The harness provider state, read on one pooled connection.
StoreResult<HarnessProviderState> read_harness_state(const Store& store, HarnessProvider provider);

}  // namespace velk::graph
