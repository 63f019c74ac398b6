#include "velk-graph/src/storage/merge_run_writes.h"

#include "velk-graph/src/storage/uuid.h"

#include <openssl/rand.h>

#include <array>

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

std::string_view closing_state(MergeRunClosing closing) {
  switch (closing) {
    case MergeRunClosing::finished: return "finished";
    case MergeRunClosing::cancelled: return "cancelled";
    case MergeRunClosing::failed: return "failed";
    case MergeRunClosing::discard: break;
  }
  return "";
}

constexpr std::string_view kItemCheck =
    "SELECT run.state,item.undone_event_id,event.survivor_person_id\n"
    "  FROM model_merge_item item\n"
    "  JOIN model_merge_run run ON run.id=item.run_id\n"
    "  JOIN merge_event event ON event.id=item.merge_event_id\n"
    " WHERE item.merge_event_id=?1 AND run.public_id=?3 AND event.kind='merge' AND event.actor='owner'\n"
    "   AND event.rule_id=CASE run.kind WHEN 'model_auto' THEN ?2 WHEN 'rule_auto' THEN ?5 ELSE ?4 END";


}  // namespace

StoreResult<NewMergeRun> insert_merge_run(Connection& conn, ModelMergeRunKind kind) {
  auto public_id = new_uuid_v4();
  if (!public_id) return fail(public_id.error());
  const std::int64_t started_at = unix_now_secs();
  if (auto s = conn.execute(
          "INSERT INTO model_merge_run(public_id,kind,started_at,state) VALUES (?1,?2,?3,'running')", *public_id,
          closed_value_text(kind), started_at);
      !s) {
    return fail(s.error());
  }
  return NewMergeRun{conn.last_insert_rowid(), std::move(*public_id), kind, started_at};
}

StoreResult<std::optional<MergeRunRef>> lookup_merge_run(Connection& conn, std::string_view public_id) {
  auto stmt = conn.cached("SELECT id,state,merged,kind FROM model_merge_run WHERE public_id=?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(public_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<MergeRunRef>();
  return MergeRunRef{stmt->column_int64(0), stmt->column_text_or_empty(1), stmt->column_int64(2),
                     stmt->column_text_or_empty(3)};
}

StoreStatus close_merge_run(Connection& conn, std::int64_t run_id, MergeRunClosing closing) {
  if (auto s = conn.execute("DELETE FROM model_merge_skip WHERE run_id=?1", run_id); !s) return s;
  if (closing == MergeRunClosing::discard) return conn.execute("DELETE FROM model_merge_run WHERE id=?1", run_id);
  return conn.execute("UPDATE model_merge_run SET finished_at=MAX(started_at,?2),state=?3 WHERE id=?1", run_id,
                      unix_now_secs(), closing_state(closing));
}

StoreStatus mark_merge_item_undone(Connection& conn, std::int64_t merge_event_id, std::int64_t undo_event_id) {
  std::optional<std::int64_t> run_id;
  {
    auto stmt = conn.cached("UPDATE model_merge_item SET undone_event_id=?2 WHERE merge_event_id=?1 RETURNING run_id");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(merge_event_id, undo_event_id); !b) return b;
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) run_id = stmt->column_int64(0);
    if (auto done = stmt->run(); !done) return done;
  }
  if (!run_id) return {};
  // A closed run whose items are all undone is "undone", some undone
  // "partially_undone"; a running run keeps its state.
  return conn.execute(
      "UPDATE model_merge_run SET state=CASE"
      " WHEN undone.n=0 THEN state"
      " WHEN undone.n=undone.total THEN 'undone'"
      " ELSE 'partially_undone' END"
      " FROM (SELECT COUNT(*) AS total, COUNT(undone_event_id) AS n FROM model_merge_item WHERE run_id=?1) AS undone"
      " WHERE model_merge_run.id=?1 AND model_merge_run.state<>'running'",
      *run_id);
}

StoreStatus finish_interrupted_merge_runs(Connection& conn) {
  std::int64_t after = 0;
  for (;;) {
    std::vector<std::pair<std::int64_t, std::int64_t>> page;
    {
      auto stmt = conn.cached("SELECT id,merged FROM model_merge_run WHERE id>?1 AND state='running' ORDER BY id LIMIT ?2");
      if (!stmt) return fail(stmt.error());
      if (auto b = stmt->bind_all(after, kMergeRunPage); !b) return b;
      for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        page.emplace_back(stmt->column_int64(0), stmt->column_int64(1));
      }
    }
    for (auto [id, merged] : page) {
      auto closing = merged == 0 ? MergeRunClosing::discard : MergeRunClosing::cancelled;
      if (auto s = close_merge_run(conn, id, closing); !s) return s;
      after = id;
    }
    if (static_cast<int>(page.size()) < kMergeRunPage) return {};
  }
}

StoreResult<bool> finish_merge_run(const Store& store, std::string_view public_id, std::string_view expected_kind,
                                   MergeRunClosing closing, bool skip_gate) {
  WriteOptions options;
  options.enter_gate = !skip_gate;
  options.change_signal = kMergeRunChangeSignal;
  return store_write(store, options, [&](Connection& conn) -> StoreResult<bool> {
    auto run = lookup_merge_run(conn, public_id);
    if (!run) return fail(run.error());
    if (!*run || (*run)->state != "running" || (*run)->kind != expected_kind) return false;
    if (auto s = close_merge_run(conn, (*run)->id, closing); !s) return fail(s.error());
    return true;
  });
}

StoreResult<MergeItemUndoResult> undo_merge_run_item(const Store& store, std::string_view run_public_id,
                                                     std::int64_t merge_event_id, const PersonMergeUndo& undo) {
  return store_write(store, WriteOptions{}, [&](Connection& conn) -> StoreResult<MergeItemUndoResult> {
    std::optional<std::int64_t> undone_event;
    std::int64_t survivor = 0;
    {
      auto stmt = conn.cached(kItemCheck);
      if (!stmt) return fail(stmt.error());
      if (auto b = stmt->bind_all(merge_event_id, kModelBandRule, run_public_id, kOwnerCandidateRule, kUniqueNameRule);
          !b) {
        return fail(b.error());
      }
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) return MergeItemUndoResult::not_in_run;
      // A running run still belongs to the loop that merges for it; its items
      // are undone only once it is closed.
      if (stmt->column_text_or_empty(0) == "running") return fail(StoreErrorKind::invalid_selection);
      if (!stmt->column_is_null(1)) undone_event = stmt->column_int64(1);
      survivor = stmt->column_int64(2);
    }
    if (undone_event) return MergeItemUndoResult::already_undone;
    auto undo_event = undo(conn, merge_event_id, survivor);
    if (!undo_event) return fail(undo_event.error());
    if (auto s = mark_merge_item_undone(conn, merge_event_id, *undo_event); !s) return fail(s.error());
    return MergeItemUndoResult::undone;
  });
}

StoreResult<bool> person_redirect_exists(Connection& conn, std::int64_t from_person_id, std::int64_t to_person_id) {
  return conn.query_bool("SELECT EXISTS(SELECT 1 FROM person_redirect WHERE from_person_id = ?1 AND to_person_id = ?2)",
                         from_person_id, to_person_id);
}

}  // namespace velk::graph
