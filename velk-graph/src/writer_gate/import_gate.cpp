#include "velk-graph/src/writer_gate/import_gate.h"

namespace velk::graph {

ImportGate::ImportGate(WriterGateSettings settings)
    : writer_gate(std::make_shared<WriterGate>(settings)) {}

void ImportGate::count_import_refusal(StoreErrorKind kind) {
  if (kind == StoreErrorKind::import_busy) {
    import_busy_refusals.fetch_add(1, std::memory_order_relaxed);
  } else if (kind == StoreErrorKind::busy) {
    busy_refusals_during_import.fetch_add(1, std::memory_order_relaxed);
  }
}

WriterOutcomeCounts ImportGate::counts() const {
  WriterOutcomeCounts c;
  c.lock_deadlines_reached = lock_deadlines_reached.load(std::memory_order_relaxed);
  c.import_busy_refusals = import_busy_refusals.load(std::memory_order_relaxed);
  c.busy_refusals_during_import = busy_refusals_during_import.load(std::memory_order_relaxed);
  c.deadline_writes_without_time = deadline_writes_without_time.load(std::memory_order_relaxed);
  c.deadline_writes_engine_busy = deadline_writes_engine_busy.load(std::memory_order_relaxed);
  return c;
}

}  // namespace velk::graph
