#pragma once
// The state every store of one database file shares in the process: the
// writer gate, the import flags and the counters of writer outcomes.
#include <atomic>
#include <cstdint>
#include <memory>

#include "velk-graph/src/storage/store_error.h"
#include "velk-graph/src/writer_gate/writer_gate.h"

namespace velk::graph {

// A plain copy of the writer outcome counters.
struct WriterOutcomeCounts {
  std::uint64_t lock_deadlines_reached = 0;
  std::uint64_t import_busy_refusals = 0;
  std::uint64_t busy_refusals_during_import = 0;
  std::uint64_t deadline_writes_without_time = 0;
  std::uint64_t deadline_writes_engine_busy = 0;
  bool operator==(const WriterOutcomeCounts&) const = default;
};

class ImportGate {
 public:
  explicit ImportGate(WriterGateSettings settings = {});
  ImportGate(const ImportGate&) = delete;
  ImportGate& operator=(const ImportGate&) = delete;

  // Shared so that a gate entry keeps the gate alive on its own.
  const std::shared_ptr<WriterGate> writer_gate;

  std::atomic<bool> exclusive_import_claimed{false};
  std::atomic<bool> import_active{false};

  // Writer lock waits that reached their deadline.
  std::atomic<std::uint64_t> lock_deadlines_reached{0};
  // Refusals with "import_busy" while an import was active.
  std::atomic<std::uint64_t> import_busy_refusals{0};
  // Refusals with "busy" while an import was active.
  std::atomic<std::uint64_t> busy_refusals_during_import{0};
  // Deadline-mode writes that had no time left before their first statement.
  std::atomic<std::uint64_t> deadline_writes_without_time{0};
  // Deadline-mode writes ended by an engine busy or locked result.
  std::atomic<std::uint64_t> deadline_writes_engine_busy{0};

  // Counts a refusal during an import in the counter of its kind ("busy" or
  // "import_busy"; other kinds are not refusals and count nothing).
  void count_import_refusal(StoreErrorKind kind);

  WriterOutcomeCounts counts() const;
};

}  // namespace velk::graph
