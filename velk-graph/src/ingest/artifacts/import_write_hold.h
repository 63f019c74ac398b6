#pragma once
// The store's import flag taken by compare-and-set for one write; refused at
// once ("busy") while another import writer holds it, so two imports never
// have write transactions open at the same time.
#include <atomic>
#include <utility>

#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/writer_gate/import_gate.h"

namespace velk::graph {

class ImportWriteHold {
 public:
  static StoreResult<ImportWriteHold> take(const Store& store) {
    auto& flag = store.import_gate().import_active;
    bool expected = false;
    if (!flag.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return fail(StoreErrorKind::busy);
    return ImportWriteHold(&flag);
  }
  ImportWriteHold(ImportWriteHold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  ImportWriteHold& operator=(ImportWriteHold&&) = delete;
  ~ImportWriteHold() {
    if (flag_ != nullptr) flag_->store(false, std::memory_order_release);
  }

 private:
  explicit ImportWriteHold(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_;
};

// One import write: the import flag, then the writer, then a pooled
// connection; given back in the reverse order.
struct ImportWriteSession {
  ImportWriteHold hold;
  WriterLock::Guard guard;
  PooledConnection connection;

  static StoreResult<ImportWriteSession> open(const Store& store) {
    auto hold = ImportWriteHold::take(store);
    if (!hold) return fail(hold.error());
    auto guard = lock_store_writer(store);
    if (!guard) return fail(guard.error());
    auto connection = store.connection();
    if (!connection) return fail(connection.error());
    return ImportWriteSession{std::move(*hold), std::move(*guard), std::move(*connection)};
  }
  Connection& conn() const { return *connection; }
};

}  // namespace velk::graph
