#include "velk-graph/src/merge/merge_run_undo.h"

#include <limits>
#include <vector>

namespace velk::graph {
namespace {

StoreResult<MergeRunRef> read_run(const Store& store, std::string_view public_id) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto run = lookup_merge_run(**conn, public_id);
  if (!run) return fail(run.error());
  if (!*run) return fail(StoreErrorKind::not_found);
  return std::move(**run);
}

bool still_current(const Store& store, StoreGenerations captured, const std::atomic<bool>* run_control) {
  if (store.generations() != captured) return false;
  return run_control == nullptr || !run_control->load();
}

StoreResult<std::vector<std::int64_t>> pending_items_page(const Store& store, std::string_view public_id,
                                                          std::int64_t before) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->cached(
      "SELECT item.merge_event_id FROM model_merge_item item JOIN model_merge_run run ON run.id=item.run_id"
      " WHERE run.public_id=?1 AND item.merge_event_id<?2 AND item.undone_event_id IS NULL"
      " ORDER BY item.merge_event_id DESC LIMIT ?3");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(public_id, before, kMergeRunPage); !b) return fail(b.error());
  std::vector<std::int64_t> page;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return page;
    page.push_back(stmt->column_int64(0));
  }
}

}  // namespace

StoreResult<MergeUndoTally> undo_model_merge_run(const Store& store, std::string_view run_public_id,
                                                 StoreGenerations captured, const std::atomic<bool>* run_control,
                                                 const PersonMergeUndo& person_merge_undo) {
  auto run = read_run(store, run_public_id);
  if (!run) return fail(run.error());
  const bool automatic = is_automatic_merge_run(run->kind);
  if (automatic && !still_current(store, captured, run_control)) return fail(StoreErrorKind::busy);

  run = read_run(store, run_public_id);
  if (!run) return fail(run.error());
  if (run->state == "running") {
    // The automatic merge loop owns a running model run; it closes the run itself.
    if (run->kind == "model_auto") return fail(StoreErrorKind::invalid_selection);
    auto closed = finish_merge_run(store, run_public_id, run->kind, MergeRunClosing::cancelled, true);
    if (!closed) return fail(closed.error());
    run = read_run(store, run_public_id);
    if (!run) return fail(run.error());
  }

  std::int64_t item_count = 0;
  {
    auto conn = store.connection();
    if (!conn) return fail(conn.error());
    auto count = (*conn)->query_int64("SELECT COUNT(*) FROM model_merge_item WHERE run_id=?1", run->id);
    if (!count) return fail(count.error());
    if (*count < 0) return fail(StoreError::with_detail(StoreErrorKind::database_error, "NegativeMergeItemCount",
                                                              "negative merge item count"));
    item_count = *count;
  }
  MergeUndoTally tally;
  if (run->merged > item_count) {
    tally.add_skip(MergeUndoSkip::not_found, static_cast<std::uint64_t>(run->merged - item_count));
  }

  std::int64_t cursor = std::numeric_limits<std::int64_t>::max();
  for (;;) {
    auto page = pending_items_page(store, run_public_id, cursor);
    if (!page) return fail(page.error());
    if (page->empty()) return tally;
    for (std::int64_t event_id : *page) {
      cursor = event_id;
      if (automatic && !still_current(store, captured, run_control)) {
        tally.add_skip(MergeUndoSkip::interrupted);
        return tally;
      }
      auto undone = undo_merge_run_item(store, run_public_id, event_id, person_merge_undo);
      if (undone) {
        if (*undone == MergeItemUndoResult::undone) tally.add_undone();
        else if (*undone == MergeItemUndoResult::not_in_run) tally.add_skip(MergeUndoSkip::not_found);
        continue;
      }
      switch (undone.error().kind) {
        case StoreErrorKind::person_not_found:
        case StoreErrorKind::merge_undo_not_latest: tally.add_skip(MergeUndoSkip::not_undoable_now); break;
        case StoreErrorKind::cannot_link_violation: tally.add_skip(MergeUndoSkip::cannot_link); break;
        case StoreErrorKind::not_found: tally.add_skip(MergeUndoSkip::not_found); break;
        case StoreErrorKind::busy: tally.add_skip(MergeUndoSkip::interrupted); return tally;
        default: return fail(undone.error());
      }
    }
  }
}

}  // namespace velk::graph
