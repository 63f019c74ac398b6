#include "velk-graph/src/storage/store_writer.h"

#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/writer_gate.h"

namespace velk::graph {

StoreResult<WriterLock::Guard> lock_store_writer(const Store& store) {
  return lock_writer_by_mode(store.writer_lock(), store.import_gate(), store.writer_wait(), false);
}

StoreResult<WriterLock::Guard> lock_store_writer_waiting(const Store& store) {
  auto mode = store.writer_wait() == WriterWaitMode::deadline ? WriterWaitMode::deadline : WriterWaitMode::unlimited;
  return lock_writer_by_mode(store.writer_lock(), store.import_gate(), mode, false);
}

StoreResult<std::optional<WriterLock::Guard>> lock_store_unless_held(const Store& store, bool already_held) {
  if (already_held) return std::optional<WriterLock::Guard>();
  auto guard = store.writer_lock().lock();
  if (!guard) return fail(guard.error());
  return std::optional<WriterLock::Guard>(std::move(*guard));
}

namespace {

// Locks the writer by the store's mode behind the gate entry (if any) the
// guard already holds.
StoreResult<StoreWriteGuard> lock_behind_gate(const Store& store, StoreWriteGuard guard) {
  auto lock = lock_writer_by_mode(store.writer_lock(), store.import_gate(), store.writer_wait(), true);
  if (!lock) return fail(lock.error());  // dropping `guard` leaves the gate
  guard.lock = std::move(*lock);
  return guard;
}

}  // namespace

StoreResult<StoreWriteGuard> acquire_gated_writer(const Store& store, bool skip_gate, const char* label) {
  StoreWriteGuard guard;
  if (!skip_gate) {
    auto& gate = store.import_gate().writer_gate;
    auto entry = acquire_writer_gate(gate, gate->window(), [] { return false; }, false, label);
    if (!entry) return fail(entry.error());
    guard.gate.emplace(std::move(*entry));
  }
  return lock_behind_gate(store, std::move(guard));
}

StoreResult<StoreWriteGuard> acquire_background_gated_writer(const Store& store, const GateCancelPredicate& cancelled,
                                                             const char* label) {
  StoreWriteGuard guard;
  auto entry = acquire_background_writer_gate(store.import_gate().writer_gate, cancelled, label);
  if (!entry) return fail(entry.error());
  guard.gate.emplace(std::move(*entry));
  return lock_behind_gate(store, std::move(guard));
}

BackgroundWriterResult try_acquire_background_writer(
    const Store& store, const std::atomic<bool>* stop_flag,
    std::span<const std::shared_ptr<std::atomic<bool>>> cancellation_tokens, const char* label) {
  auto pool = store.pool_ptr();
  return try_acquire_background_writer(store.writer_lock(), store.import_gate(), stop_flag, cancellation_tokens,
                                       label, [pool] { return pool->gate_closed(); });
}

}  // namespace velk::graph
