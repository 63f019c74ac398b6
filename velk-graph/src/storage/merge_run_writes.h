#pragma once
// Writes of model merge runs kept with the store core: finishing a run,
// closing runs left running by an earlier process, and undoing one merge item
// of a run. They run inside the write frame of the write helper.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/closed_values.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

inline constexpr std::string_view kModelBandRule = "model.t7_band.v1";
inline constexpr std::string_view kOwnerCandidateRule = "owner.candidate.v1";
inline constexpr std::string_view kUniqueNameRule = "rule.unique_name.v1";
// Change bit published when a merge run is finished.
inline constexpr std::uint32_t kMergeRunChangeSignal = 4;
inline constexpr int kMergeRunPage = 50;

struct MergeRunRef {
  std::int64_t id = 0;
  std::string state;
  std::int64_t merged = 0;
  std::string kind;
};

// How a run is closed: removed, or given a final state and a finish time.
enum class MergeRunClosing { discard, finished, cancelled, failed };

// A run just inserted as "running".
struct NewMergeRun {
  std::int64_t id = 0;
  std::string public_id;  // random (version 4) UUID, lower-case hyphenated text
  ModelMergeRunKind kind = ModelMergeRunKind::model_auto;
  std::int64_t started_at = 0;  // Unix seconds

  bool operator==(const NewMergeRun&) const = default;
};

// Inside the caller's transaction: inserts a "running" run of `kind` started
// now, under a fresh random public id. A random source that fails is
// "internal_error"; engine failures pass through (a second running automatic
// run is refused by the table's unique index).
StoreResult<NewMergeRun> insert_merge_run(Connection& conn, ModelMergeRunKind kind);

// "SELECT id,state,merged,kind FROM model_merge_run WHERE public_id=?1".
StoreResult<std::optional<MergeRunRef>> lookup_merge_run(Connection& conn, std::string_view public_id);

// Drops the run's skip rows, then deletes the run or stores its final state
// with a finish time never before its start.
StoreStatus close_merge_run(Connection& conn, std::int64_t run_id, MergeRunClosing closing);

// Marks the item of a merge event undone and recomputes its run's state from
// the count of undone items. No item is not an error.
StoreStatus mark_merge_item_undone(Connection& conn, std::int64_t merge_event_id, std::int64_t undo_event_id);

// Closes every run still "running", 50 a page: runs that merged nothing are
// removed, the others are closed as cancelled (they were interrupted).
StoreStatus finish_interrupted_merge_runs(Connection& conn);

// Closes a run if it is still running and of `expected_kind`: true when closed.
// Commits in both cases. Publishes the merge-run change signal when closed.
StoreResult<bool> finish_merge_run(const Store& store, std::string_view public_id, std::string_view expected_kind,
                                   MergeRunClosing closing, bool skip_gate);

// Reverses one owner merge event inside the caller's transaction and gives
// the id of the undo event it wrote. Supplied by the person records.
using PersonMergeUndo =
    std::function<StoreResult<std::int64_t>(Connection&, std::int64_t merge_event_id, std::int64_t survivor_person_id)>;

enum class MergeItemUndoResult { undone, already_undone, not_in_run };

// Undoes one merge item of a run in one write transaction. An item of a run
// still "running" is "invalid_selection", with nothing changed.
StoreResult<MergeItemUndoResult> undo_merge_run_item(const Store& store, std::string_view run_public_id,
                                                     std::int64_t merge_event_id, const PersonMergeUndo& undo);

// "SELECT EXISTS(SELECT 1 FROM person_redirect WHERE from_person_id = ?1 AND to_person_id = ?2)".
StoreResult<bool> person_redirect_exists(Connection& conn, std::int64_t from_person_id, std::int64_t to_person_id);

}  // namespace velk::graph
