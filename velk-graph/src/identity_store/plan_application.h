#pragma once
// Writes a resolver plan into the graph, one identity component per
// savepoint, in write batches (one transaction each) sized to the measured
// time of the batch before. A component that no longer fits the graph, or
// that a guard refuses, is rolled back and held back; the pass goes on.
// Then one transaction retires the candidates the plan no longer proposes
// and updates generic flags, the plan's candidates follow in batches of their
// own, and a whole-graph check closes the call.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "identity-resolution/src/resolver/resolution_types.h"
#include "velk-graph/src/identity_journal/identity_job_log.h"
#include "velk-graph/src/identity_store/journal_replay.h"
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
  std::uint64_t candidates_written = 0;
  std::uint64_t secondary_candidates_written = 0;
  std::uint64_t candidates_superseded = 0;
  std::uint64_t generic_flags_updated = 0;
  // Candidates and retirements left alone because another writer changed
  // what they rest on since the snapshot.
  std::uint64_t journal_skipped = 0;
  std::vector<std::int64_t> deferred;  // anchors another writer touched meanwhile
  bool graph_changed = false;
  // Time spent writing components and candidates (retirement included).
  std::uint64_t component_micros = 0;
  std::uint64_t candidate_micros = 0;
  // The resolution revision the last transaction left, for the finishing step.
  std::int64_t revision_after = -1;
};

struct PlanApplyFailure {
  enum class Kind : std::uint8_t {
    invalid_plan,
    value_out_of_range,
    store,
    cancelled,
    partially_applied,
    stale_snapshot,  // the graph moved under the plan in a way the journal cannot scope
  };
  Kind kind = Kind::store;
  StoreError error;                    // Kind::store, and the cause of partially_applied
  std::string detail;                  // ids only, for logs
  std::uint64_t components_committed = 0;  // partially_applied
  // A check after a component or of the whole graph failed: the graph is not
  // what the plan wrote, so the failure is reported as it is.
  bool failed_check = false;
};

struct PlanApplyOptions {
  std::uint64_t slice_target_micros = 200'000;  // one write batch should take about this long
  std::int64_t now = 0;  // Unix seconds stamped on candidate rows; 0 reads the clock
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // The snapshot's revision. When set, every transaction first makes sure the
  // graph did not move under the plan: through `journal` when the pass armed
  // one, else by the revision alone.
  std::optional<std::int64_t> expected_revision;
  JournalReplayState* journal = nullptr;
  IdentityJobLog* log = nullptr;  // the standard log when not set
};

std::expected<PlanApplication, PlanApplyFailure> apply_resolution_plan(const Store& store,
                                                                       const identity::ResolutionPlan& plan,
                                                                       const PlanApplyOptions& options);

}  // namespace velk::graph
