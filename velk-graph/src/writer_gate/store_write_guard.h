#pragma once
// What a write transaction holds: the writer lock and, when the writer passed
// the gate, its gate entry.
#include <optional>

#include "velk-graph/src/writer_gate/writer_gate.h"
#include "velk-graph/src/writer_gate/writer_lock.h"

namespace velk::graph {

struct StoreWriteGuard {
  // Members are destroyed in reverse order: the lock is released first, then
  // the gate is left, so a writer waking at the gate finds the lock free.
  std::optional<WriterGateGuard> gate;
  WriterLock::Guard lock;
};

}  // namespace velk::graph
