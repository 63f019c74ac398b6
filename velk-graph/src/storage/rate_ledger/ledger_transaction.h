#pragma once
// The write frame of the ledger's stores: the store's writer lock taken by
// its wait mode, a pooled connection, BEGIN IMMEDIATE, the body, then COMMIT
// or ROLLBACK. Unlike the general write helper, a body may succeed and still
// ask for a rollback: an admission that refuses records nothing.
#include <type_traits>
#include <utility>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_writer.h"

namespace velk::graph {

template <class T>
struct LedgerOutcome {
  T value;
  bool commit = true;
};

// `body(Connection&) -> StoreResult<LedgerOutcome<T>>`; gives the value.
// Every failure, and every outcome that does not commit, rolls back.
template <class F>
auto run_ledger_write(const Store& store, F&& body) -> StoreResult<decltype(body(std::declval<Connection&>())->value)> {
  using Value = decltype(body(std::declval<Connection&>())->value);
  auto lock = lock_store_writer(store);
  if (!lock) return fail(lock.error());
  // The connection goes back to the pool before the lock is released.
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  Connection& c = **conn;
  if (auto begun = c.exec("BEGIN IMMEDIATE"); !begun) {
    if (!c.autocommit()) (void)c.exec("ROLLBACK");
    return fail(begun.error());
  }
  StoreResult<LedgerOutcome<Value>> outcome = body(c);
  StoreResult<Value> result = outcome ? StoreResult<Value>(std::move(outcome->value)) : fail(outcome.error());
  if (outcome && outcome->commit) {
    if (auto committed = c.exec("COMMIT"); !committed) result = fail(committed.error());
  }
  if (!c.autocommit()) (void)c.exec("ROLLBACK");
  return result;
}

// A body without a value of its own that always commits on success.
template <class F>
StoreStatus run_ledger_write_status(const Store& store, F&& body) {
  auto result = run_ledger_write(store, [&](Connection& c) -> StoreResult<LedgerOutcome<bool>> {
    if (auto s = body(c); !s) return fail(s.error());
    return LedgerOutcome<bool>{true, true};
  });
  if (!result) return fail(result.error());
  return {};
}

}  // namespace velk::graph
