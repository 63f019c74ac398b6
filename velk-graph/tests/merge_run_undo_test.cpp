#include "velk-graph/src/merge/merge_run_undo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "velk-graph/tests/support/merge_workspace.h"

namespace velk::graph {
namespace {

using test::MergeWorkspace;

// Stands in for the person records' merge undo: writes the undo event, or
// fails with the error planned for the merge event. Can raise the stop flag
// after a number of undos, as a stop request arriving mid-run would.
struct FakePersonUndo {
  std::map<std::int64_t, StoreErrorKind> failures;
  std::atomic<bool>* stop_after_flag = nullptr;
  int stop_after = -1;
  int calls = 0;
  std::vector<std::int64_t> undone;

  PersonMergeUndo fn() {
    return [this](Connection& conn, std::int64_t event, std::int64_t survivor) -> StoreResult<std::int64_t> {
      ++calls;
      if (auto it = failures.find(event); it != failures.end()) return fail(it->second);
      if (auto s = conn.execute(
              "INSERT INTO merge_event(kind,actor,rule_id,survivor_person_id,payload_json,undoes_event_id,created_at)"
              " VALUES('undo','owner','owner.undo.v1',?1,'{}',?2,2)",
              survivor, event);
          !s) {
        return fail(s.error());
      }
      undone.push_back(event);
      if (stop_after_flag && static_cast<int>(undone.size()) == stop_after) stop_after_flag->store(true);
      return conn.last_insert_rowid();
    };
  }
};

std::string_view rule_of(const std::string& kind) {
  if (kind == "model_auto") return kModelBandRule;
  if (kind == "rule_auto") return kUniqueNameRule;
  return kOwnerCandidateRule;
}

// A finished run of `kind` with `items` merge items; returns the event ids, oldest first.
std::vector<std::int64_t> seed_run(MergeWorkspace& ws, const std::string& public_id, const std::string& kind,
                                   const std::string& state, int items, std::int64_t merged) {
  auto run = ws.add_run(public_id, kind, state, merged);
  std::vector<std::int64_t> events;
  for (int i = 0; i < items; ++i) {
    auto survivor = ws.add_person();
    auto absorbed = ws.add_person();
    auto event = ws.add_merge_event(survivor, absorbed, rule_of(kind));
    ws.add_item(run, kind, 1000 + i, event);
    events.push_back(event);
  }
  return events;
}

struct UndoCase {
  const char* name;
  std::string kind;
  int items;
  std::int64_t merged;
  // Failures by item index (0 = oldest).
  std::map<int, StoreErrorKind> failures;
  std::uint64_t undone;
  std::map<MergeUndoSkip, std::uint64_t> skipped;
  std::string final_state;
  int calls;  // undo attempts: the loop stops after a busy item
};

TEST(MergeRunUndo, TalliesItemOutcomesNewestFirst) {
  const std::vector<UndoCase> cases = {
      {"all undone, merged beyond the items counts as not found", "owner_selected", 3, 5, {}, 3,
       {{MergeUndoSkip::not_found, 2}}, "undone", 3},
      {"not latest is skipped and the next older item still undone", "model_auto", 4, 4,
       {{2, StoreErrorKind::merge_undo_not_latest}}, 3, {{MergeUndoSkip::not_undoable_now, 1}},
       "partially_undone", 4},
      {"each failure has its reason", "rule_auto", 4, 4,
       {{0, StoreErrorKind::cannot_link_violation},
        {1, StoreErrorKind::person_not_found},
        {3, StoreErrorKind::not_found}},
       1,
       {{MergeUndoSkip::cannot_link, 1}, {MergeUndoSkip::not_undoable_now, 1}, {MergeUndoSkip::not_found, 1}},
       "partially_undone", 4},
      {"busy stops the loop and counts once", "owner_confident", 4, 4, {{2, StoreErrorKind::busy}}, 1,
       {{MergeUndoSkip::interrupted, 1}}, "partially_undone", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MergeWorkspace ws;
    const auto pid = MergeWorkspace::run_public_id(1);
    auto events = seed_run(ws, pid, c.kind, "finished", c.items, c.merged);
    FakePersonUndo undo;
    for (auto [index, kind] : c.failures) undo.failures[events[index]] = kind;
    std::atomic<bool> stop{false};
    auto tally = undo_model_merge_run(ws.store(), pid, ws.store().generations(), &stop, undo.fn());
    ASSERT_TRUE(tally) << tally.error().describe();
    EXPECT_EQ(tally->undone, c.undone);
    EXPECT_EQ(tally->skipped, c.skipped);
    EXPECT_EQ(undo.calls, c.calls);
    // Newest first.
    EXPECT_TRUE(std::is_sorted(undo.undone.rbegin(), undo.undone.rend()));
    EXPECT_EQ(ws.query_text("SELECT state FROM model_merge_run WHERE public_id=?1", pid), c.final_state);
    EXPECT_EQ(ws.query("SELECT COUNT(undone_event_id) FROM model_merge_item"), static_cast<std::int64_t>(c.undone));
  }
}

TEST(MergeRunUndo, StopRequestInterruptsAndALaterCallContinues) {
  MergeWorkspace ws;
  const auto pid = MergeWorkspace::run_public_id(2);
  auto events = seed_run(ws, pid, "model_auto", "finished", 5, 5);
  std::atomic<bool> stop{false};
  FakePersonUndo undo;
  undo.stop_after_flag = &stop;
  undo.stop_after = 2;

  auto first = undo_model_merge_run(ws.store(), pid, ws.store().generations(), &stop, undo.fn());
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(first->undone, 2u);
  EXPECT_EQ(first->skip_count(MergeUndoSkip::interrupted), 1u);
  EXPECT_EQ(undo.undone, (std::vector<std::int64_t>{events[4], events[3]}));

  // The stop flag still set refuses the start.
  auto refused = undo_model_merge_run(ws.store(), pid, ws.store().generations(), &stop, undo.fn());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::busy);

  stop = false;
  undo.stop_after_flag = nullptr;
  auto second = undo_model_merge_run(ws.store(), pid, ws.store().generations(), &stop, undo.fn());
  ASSERT_TRUE(second) << second.error().describe();
  EXPECT_EQ(second->undone, 3u);
  EXPECT_TRUE(second->skipped.empty());
  EXPECT_EQ(ws.query_text("SELECT state FROM model_merge_run WHERE public_id=?1", pid), "undone");

  auto third = undo_model_merge_run(ws.store(), pid, ws.store().generations(), &stop, undo.fn());
  ASSERT_TRUE(third) << third.error().describe();
  EXPECT_EQ(third->undone, 0u);
  EXPECT_TRUE(third->skipped.empty());
  EXPECT_EQ(undo.calls, 5);
}

TEST(MergeRunUndo, MovedGenerationsRefuseAutomaticRunsOnly) {
  MergeWorkspace ws;
  const auto automatic = MergeWorkspace::run_public_id(3);
  const auto owner = MergeWorkspace::run_public_id(4);
  seed_run(ws, automatic, "rule_auto", "finished", 1, 1);
  seed_run(ws, owner, "owner_selected", "finished", 1, 1);
  const auto captured = ws.store().generations();
  invalidate_store_connection(ws.store().pool());
  FakePersonUndo undo;

  auto refused = undo_model_merge_run(ws.store(), automatic, captured, nullptr, undo.fn());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::busy);
  EXPECT_EQ(undo.calls, 0);

  auto done = undo_model_merge_run(ws.store(), owner, captured, nullptr, undo.fn());
  ASSERT_TRUE(done) << done.error().describe();
  EXPECT_EQ(done->undone, 1u);
}

TEST(MergeRunUndo, RunningRunsAndUnknownRuns) {
  MergeWorkspace ws;
  FakePersonUndo undo;
  const auto model = MergeWorkspace::run_public_id(5);
  const auto owner = MergeWorkspace::run_public_id(6);
  seed_run(ws, model, "model_auto", "running", 1, 1);
  seed_run(ws, owner, "owner_confident", "running", 2, 2);
  const auto a = ws.add_person();
  const auto b = ws.add_person();
  const auto candidate = ws.add_candidate(a, b, std::nullopt, std::nullopt, "R1.x");
  ws.exec("INSERT INTO model_merge_skip(run_id,candidate_id,kind) SELECT id,?1,'model_auto' FROM model_merge_run"
          " WHERE public_id=?2",
          candidate, model);

  auto refused = undo_model_merge_run(ws.store(), model, ws.store().generations(), nullptr, undo.fn());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  EXPECT_EQ(ws.query("SELECT COUNT(*) FROM model_merge_skip"), 1);

  // A running owner run is closed as cancelled first, then undone.
  auto done = undo_model_merge_run(ws.store(), owner, ws.store().generations(), nullptr, undo.fn());
  ASSERT_TRUE(done) << done.error().describe();
  EXPECT_EQ(done->undone, 2u);
  EXPECT_EQ(ws.query_text("SELECT state FROM model_merge_run WHERE public_id=?1", owner), "undone");
  EXPECT_EQ(ws.query("SELECT finished_at IS NOT NULL FROM model_merge_run WHERE public_id=?1", owner), 1);

  auto unknown =
      undo_model_merge_run(ws.store(), MergeWorkspace::run_public_id(99), ws.store().generations(), nullptr, undo.fn());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, StoreErrorKind::not_found);
}

TEST(MergeRunUndo, TheItemUndoRefusesItemsOfARunningRun) {
  struct Case {
    const char* kind;
    const char* state;
    bool refused;
  };
  const Case cases[] = {
      {"model_auto", "running", true},
      {"owner_selected", "running", true},
      {"model_auto", "finished", false},
      {"owner_confident", "cancelled", false},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.state);
    MergeWorkspace ws;
    const auto pid = MergeWorkspace::run_public_id(n++);
    auto events = seed_run(ws, pid, c.kind, c.state, 1, 1);
    FakePersonUndo undo;
    auto result = undo_merge_run_item(ws.store(), pid, events[0], undo.fn());
    if (c.refused) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, StoreErrorKind::invalid_selection);
      EXPECT_EQ(undo.calls, 0);
      EXPECT_EQ(ws.query_text("SELECT state FROM model_merge_run WHERE public_id=?1", pid), c.state);
    } else {
      ASSERT_TRUE(result) << result.error().describe();
      EXPECT_EQ(*result, MergeItemUndoResult::undone);
    }
    EXPECT_EQ(ws.query("SELECT COUNT(undone_event_id) FROM model_merge_item"), c.refused ? 0 : 1);
  }
}

TEST(MergeRunUndo, OtherFailuresEndTheUndoKeepingEarlierItems) {
  MergeWorkspace ws;
  const auto pid = MergeWorkspace::run_public_id(7);
  auto events = seed_run(ws, pid, "owner_selected", "finished", 3, 3);
  FakePersonUndo undo;
  undo.failures[events[1]] = StoreErrorKind::database_error;
  auto result = undo_model_merge_run(ws.store(), pid, ws.store().generations(), nullptr, undo.fn());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::database_error);
  EXPECT_EQ(ws.query("SELECT COUNT(undone_event_id) FROM model_merge_item"), 1);
  EXPECT_EQ(ws.query("SELECT undone_event_id IS NOT NULL FROM model_merge_item WHERE merge_event_id=?1", events[2]), 1);
}

TEST(MergeRunUndo, TallyCountsSaturate) {
  MergeUndoTally tally;
  tally.undone = UINT64_MAX;
  tally.add_undone();
  tally.add_skip(MergeUndoSkip::not_found, UINT64_MAX);
  tally.add_skip(MergeUndoSkip::not_found, 3);
  EXPECT_EQ(tally.undone, UINT64_MAX);
  EXPECT_EQ(tally.skip_count(MergeUndoSkip::not_found), UINT64_MAX);
}

}  // namespace
}  // namespace velk::graph
