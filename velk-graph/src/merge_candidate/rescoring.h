#pragma once
// Rescoring the pending merge candidates of the current resolver: each one's
// score record and review rank are computed afresh from the graph and
// written back only when they changed, in short guarded write batches, so a
// decision or merge made meanwhile is never overwritten.
#include <cstdint>
#include <functional>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

inline constexpr std::size_t kRescoreBatch = 512;

struct RescoreOutcome {
  std::uint64_t candidates = 0;  // pending candidates read
  std::uint64_t updated = 0;     // rows the guarded updates changed
  bool operator==(const RescoreOutcome&) const = default;
};

// Raises the review revision inside the caller's write transaction;
// "schema_error" unless exactly one row changed.
StoreStatus bump_review_revision(Connection& connection);

// `cancelled` is asked before each batch's read and before its write; a true
// answer ends the run with "cancelled" (earlier batches stay written).
StoreResult<RescoreOutcome> rescore_merge_candidates(const Store& store, const std::function<bool()>& cancelled);

// The same for callers outside the identity pass: nobody cancels it.
StoreResult<RescoreOutcome> rescore_merge_candidates_detached(const Store& store);

}  // namespace velk::graph
