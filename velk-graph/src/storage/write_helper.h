#pragma once
// Every write of the graph store: one closure inside one immediate
// transaction while the process's single writer is held. No application-level
// retry: a busy engine is waited for only by its busy handler, and a writer
// that cannot get the lock in time gets "busy" (or "import_busy").
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

inline constexpr const char* kWriteHelperLabel = "store write helper";

// BEGIN IMMEDIATE, the body, COMMIT; ROLLBACK whenever the connection is left
// inside a transaction, so a failed statement or COMMIT never leaves one open
// on a pooled connection.
template <class F>
auto run_in_write_frame(Connection& conn, F&& body) -> std::invoke_result_t<F&, Connection&> {
  using Result = std::invoke_result_t<F&, Connection&>;
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) {
    if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
    return Result(fail(begun.error()));
  }
  Result result = body(conn);
  if (result) {
    if (auto committed = conn.exec("COMMIT"); !committed) result = Result(fail(committed.error()));
  }
  if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
  return result;
}

struct WriteOptions {
  // Enter the writer gate first (most uses skip it).
  bool enter_gate = false;
  // Change bits published to the pool's change tracker after a successful
  // write that reports a change: a `bool` result reports its value, any other
  // result reports a change.
  std::uint32_t change_signal = 0;
  // Deadline mode only: the budget for checkout, lock and engine together,
  // when shorter than the gate's write time-out (owner-facing settings and
  // assistant writes use 250 ms).
  std::optional<std::chrono::microseconds> deadline_budget;
};

inline constexpr std::chrono::milliseconds kOwnerWriteBudget{250};

// The type-erased core: `body` runs inside the write frame and answers
// whether it changed something.
StoreStatus run_store_write(const Store& store, const WriteOptions& options,
                            const std::function<StoreResult<bool>(Connection&)>& body);

// Runs `body(Connection&) -> StoreResult<T>` inside the write frame under the
// store's writer. In deadline mode (writer wait mode 2, gate skipped) checkout,
// lock and engine waits together never exceed the write time-out.
template <class F>
auto store_write(const Store& store, const WriteOptions& options, F&& body)
    -> std::invoke_result_t<F&, Connection&> {
  using Result = std::invoke_result_t<F&, Connection&>;
  using Value = typename Result::value_type;
  if constexpr (std::is_void_v<Value>) {
    auto status = run_store_write(store, options, [&](Connection& conn) -> StoreResult<bool> {
      auto r = body(conn);
      if (!r) return fail(r.error());
      return true;
    });
    return status;
  } else {
    std::optional<Value> value;
    auto status = run_store_write(store, options, [&](Connection& conn) -> StoreResult<bool> {
      auto r = body(conn);
      if (!r) return fail(r.error());
      bool changed = true;
      if constexpr (std::is_same_v<Value, bool>) changed = *r;
      value.emplace(std::move(*r));
      return changed;
    });
    if (!status) return Result(fail(status.error()));
    return Result(std::move(*value));
  }
}

}  // namespace velk::graph
