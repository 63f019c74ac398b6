#pragma once
// The store's import flag taken by compare-and-set for one write; refused at
// once ("busy") while another import writer holds it, so two imports never
// have write transactions open at the same time.
#include <atomic>
#include <utility>

#include "velk-graph/src/storage/store.h"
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

}  // namespace velk::graph
