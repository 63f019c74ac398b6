#include "velk-graph/src/storage/budgeted_write.h"

#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/writer_lock.h"

namespace velk::graph {

StoreStatus write_within_budget(const Store& store, std::chrono::milliseconds budget,
                                const std::function<StoreStatus(Connection&)>& write) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  const auto start = std::chrono::steady_clock::now();
  auto guard = WriterLock::acquire(store.writer_lock(), store.import_gate(), budget, std::nullopt);
  if (!guard) return fail(guard.error());
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (spent >= budget) {
    store.import_gate().lock_deadlines_reached.fetch_add(1, std::memory_order_relaxed);
    return fail(StoreErrorKind::busy);
  }
  if (auto s = (*conn)->set_busy_timeout_ms(static_cast<int>((budget - spent).count())); !s) return s;
  auto written = write(**conn);
  if (!written) {
    const StoreError& e = written.error();
    if (e.kind == StoreErrorKind::busy || e.kind == StoreErrorKind::import_busy || e.is_engine_busy_or_locked()) {
      store.import_gate().deadline_writes_engine_busy.fetch_add(1, std::memory_order_relaxed);
      return fail(StoreErrorKind::busy);
    }
  }
  return written;
}

}  // namespace velk::graph
