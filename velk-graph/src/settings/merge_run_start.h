#pragma once
// Starting and finding merge runs: a run starts in the same immediate
// transaction that selects the candidates it will work on, so the candidates
// it was given and the run it reports were seen together.
#include <cstdint>
#include <map>
#include <span>
#include <string_view>

#include "velk-graph/src/merge/merge_candidate_reads.h"
#include "velk-graph/src/storage/closed_values.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/merge_run_writes.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

struct StartedMergeRun {
  // The candidates among the given ids whose persons the owner can both see,
  // keyed by candidate id (duplicates in the ids collapse).
  std::map<std::int64_t, MergeCandidatePair> candidates;
  NewMergeRun run;
};

// One immediate transaction on `connection` (which must not be inside one):
// selects the visible candidates, inserts the run as "running", commits. Any
// failure rolls back, so no run is left behind.
StoreResult<StartedMergeRun> start_merge_run(Connection& connection, std::span<const std::int64_t> candidate_ids,
                                             ModelMergeRunKind kind);

// The run with that public id (its UUID text) on a pooled connection; an
// unknown id is "not_found".
StoreResult<MergeRunRef> find_merge_run(const Store& store, std::string_view public_id);

}  // namespace velk::graph
