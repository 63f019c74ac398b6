#pragma once
// Undoing a model merge run: every item not undone yet, newest first, each in
// a write transaction of its own so that other writers run between items. The
// undo never deletes items, so a later call after an interruption continues
// where the earlier one stopped.
#include <atomic>
#include <cstdint>
#include <map>
#include <string_view>

#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/merge_run_writes.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// Why an item of the run was not undone.
enum class MergeUndoSkip : std::uint8_t {
  not_undoable_now = 0,  // person_not_found or merge_undo_not_latest
  cannot_link = 1,       // cannot_link_violation
  not_found = 2,         // the item is gone, or the run counts merges it holds no item for
  interrupted = 3,       // busy store, moved store generations or a stop request
};

struct MergeUndoTally {
  std::uint64_t undone = 0;
  std::map<MergeUndoSkip, std::uint64_t> skipped;

  void add_undone() { undone = saturating_add(undone, 1); }
  void add_skip(MergeUndoSkip reason, std::uint64_t n = 1) { skipped[reason] = saturating_add(skipped[reason], n); }
  std::uint64_t skip_count(MergeUndoSkip reason) const {
    auto it = skipped.find(reason);
    return it == skipped.end() ? 0 : it->second;
  }
  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
  }
  bool operator==(const MergeUndoTally&) const = default;
};

inline bool is_automatic_merge_run(std::string_view kind) { return kind == "model_auto" || kind == "rule_auto"; }

// Undoes the items of the run `run_public_id`. For automatic runs the store's
// generations must still equal `captured` and `run_control` (the merge loop's
// stop flag; may be null) must not be set, before the start and before each
// item. A running run the owner started (or a running rule run) is first
// closed as cancelled; a running model run belongs to the merge loop and is
// refused with "invalid_selection".
StoreResult<MergeUndoTally> undo_model_merge_run(const Store& store, std::string_view run_public_id,
                                                 StoreGenerations captured, const std::atomic<bool>* run_control,
                                                 const PersonMergeUndo& person_merge_undo);

}  // namespace velk::graph
