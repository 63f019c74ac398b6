#include "velk-graph/src/storage/write_helper.h"

#include <chrono>

#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/writer_gate.h"

namespace velk::graph {
namespace {

StoreResult<bool> deadline_write(const Store& store, const WriteOptions& options,
                                 const std::function<StoreResult<bool>(Connection&)>& body) {
  auto& import_gate = store.import_gate();
  std::chrono::microseconds timeout = import_gate.writer_gate->write_timeout();
  if (options.deadline_budget && *options.deadline_budget < timeout) timeout = *options.deadline_budget;
  // The clock starts before the checkout: checkout, lock and engine waits
  // together stay within the write time-out.
  const auto start = std::chrono::steady_clock::now();
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(timeout - (std::chrono::steady_clock::now() - start));
  };
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  // The lock wait gets what the checkout left of the budget, not all of it.
  if (left().count() <= 0) {
    import_gate.deadline_writes_without_time.fetch_add(1);
    return fail(StoreErrorKind::busy);
  }
  auto lock = WriterLock::acquire(store.writer_lock(), import_gate, left(), StoreErrorKind::import_busy);
  if (!lock) return fail(lock.error());
  auto remaining = left();
  if (remaining.count() <= 0) {
    import_gate.deadline_writes_without_time.fetch_add(1);
    return fail(StoreErrorKind::busy);
  }
  if (auto s = (*conn)->set_busy_timeout_ms(static_cast<int>(remaining.count())); !s) return fail(s.error());
  auto result = run_in_write_frame(**conn, body);
  if (!result) {
    const auto& error = result.error();
    if (error.kind != StoreErrorKind::import_busy &&
        (error.kind == StoreErrorKind::busy || error.is_engine_busy_or_locked())) {
      import_gate.deadline_writes_engine_busy.fetch_add(1);
      return fail(StoreErrorKind::busy);
    }
  }
  // The lock is released before the connection goes back to the pool, which
  // restores its 10 s busy time-out.
  lock->release();
  return result;
}

StoreResult<bool> gated_write(const Store& store, bool enter_gate,
                              const std::function<StoreResult<bool>(Connection&)>& body) {
  // The connection is checked out before the writer is taken: when the pool
  // has to open a new one (after an invalidation, say), that open must not
  // hold every other writer back.
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto guard = acquire_gated_writer(store, !enter_gate, kWriteHelperLabel);
  if (!guard) return fail(guard.error());
  StoreResult<bool> result = run_in_write_frame(**conn, body);
  conn = StoreResult<PooledConnection>(fail(StoreErrorKind::busy));  // back to the pool before the writer guard goes
  return result;
}

}  // namespace

StoreStatus run_store_write(const Store& store, const WriteOptions& options,
                            const std::function<StoreResult<bool>(Connection&)>& body) {
  bool deadline = store.writer_wait() == WriterWaitMode::deadline && !options.enter_gate;
  auto result = deadline ? deadline_write(store, options, body) : gated_write(store, options.enter_gate, body);
  if (!result) return fail(result.error());
  if (options.change_signal != 0 && *result) {
    if (const auto& tracker = store.pool().change_tracker()) {
      tracker->publish(options.change_signal, current_thread_holds_background_gate_entry());
    }
  }
  return {};
}

}  // namespace velk::graph
