#pragma once
// Writes a resolver plan into the graph, one identity component per
// savepoint, in write batches (one transaction each) sized to the measured
// time of the batch before. A component that no longer fits the graph, or
// that a guard refuses, is rolled back and held back; the pass goes on.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "identity-resolution/src/resolver/resolution_types.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Store;

struct HeldBackComponent {
  std::int64_t anchor = 0;
  std::string code;  // "invalid_plan", "schema", "merge_conflict", ...
  bool operator==(const HeldBackComponent&) const = default;
};

struct PlanApplication {
  std::uint64_t components_total = 0;
  std::uint64_t components_applied = 0;
  std::vector<HeldBackComponent> held_back;  // in anchor order
  bool graph_changed = false;
};

struct PlanApplyFailure {
  enum class Kind : std::uint8_t { invalid_plan, value_out_of_range, store, cancelled, partially_applied };
  Kind kind = Kind::store;
  StoreError error;                    // Kind::store, and the cause of partially_applied
  std::string detail;                  // ids only, for logs
  std::uint64_t components_committed = 0;  // partially_applied
};

struct PlanApplyOptions {
  std::uint64_t slice_target_micros = 200'000;  // one write batch should take about this long
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

std::expected<PlanApplication, PlanApplyFailure> apply_resolution_plan(const Store& store,
                                                                       const identity::ResolutionPlan& plan,
                                                                       const PlanApplyOptions& options);

}  // namespace velk::graph
