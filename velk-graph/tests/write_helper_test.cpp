#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/change_domains.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/merge_run_writes.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_helper.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

constexpr const char* kSchema =
    "CREATE TABLE item(id INTEGER PRIMARY KEY, v TEXT NOT NULL);"
    "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
    "CREATE TABLE child(id INTEGER PRIMARY KEY,"
    " parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);";

class WriteHelperTest : public ::testing::Test {
 protected:
  Store build(WriterWaitMode mode = WriterWaitMode::unlimited, std::shared_ptr<ImportGate> gate = nullptr) {
    auto config = test::config_for(dir.file("w.db"), test::kRawKey);
    config.writer_wait = mode;
    config.import_gate = std::move(gate);
    auto store = Store::build(std::move(config));
    test::init_workspace(store, kSchema);
    return store;
  }
  std::int64_t count(const Store& store, const char* table) {
    auto conn = store.connection();
    return (*conn)->query_int64(std::string("SELECT COUNT(*) FROM ") + table).value();
  }
  TempDir dir;
};

TEST_F(WriteHelperTest, CommitsTheClosureValue) {
  auto store = build();
  auto id = store_write(store, WriteOptions{}, [](Connection& c) -> StoreResult<std::int64_t> {
    if (auto s = c.execute("INSERT INTO item(v) VALUES(?1)", "a"); !s) return fail(s.error());
    return c.last_insert_rowid();
  });
  ASSERT_TRUE(id) << id.error().describe();
  EXPECT_EQ(*id, 1);
  EXPECT_EQ(count(store, "item"), 1);
}

TEST_F(WriteHelperTest, FailuresRollBackAndLeaveNoTransactionOpen) {
  auto store = build();
  struct Case {
    const char* name;
    std::function<StoreStatus(Connection&)> body;
    StoreErrorKind kind;
  };
  const Case cases[] = {
      {"statement fails after a write",
       [](Connection& c) -> StoreStatus {
         if (auto s = c.execute("INSERT INTO item(v) VALUES('x')"); !s) return s;
         return c.execute("INSERT INTO item(v) VALUES(NULL)");
       },
       StoreErrorKind::database_error},
      {"closure reports its own error",
       [](Connection& c) -> StoreStatus {
         if (auto s = c.execute("INSERT INTO item(v) VALUES('x')"); !s) return s;
         return fail(StoreErrorKind::merge_conflict);
       },
       StoreErrorKind::merge_conflict},
      {"COMMIT fails on a deferred foreign key",
       [](Connection& c) -> StoreStatus {
         if (auto s = c.execute("INSERT INTO item(v) VALUES('x')"); !s) return s;
         return c.execute("INSERT INTO child(parent_id) VALUES(42)");
       },
       StoreErrorKind::database_error},
  };
  for (const auto& c : cases) {
    auto result = store_write(store, WriteOptions{}, c.body);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_EQ(count(store, "item"), 0) << c.name;
    EXPECT_EQ(count(store, "child"), 0) << c.name;
  }
  // Every connection went back in autocommit mode and was kept.
  EXPECT_EQ(store.pool().statistics().discards[static_cast<std::size_t>(DiscardReason::reset_failed)], 0u);
  EXPECT_FALSE(store.writer_lock().poisoned());
}

TEST_F(WriteHelperTest, DeadlineModeWithoutTimeLeftFailsBeforeAnyStatement) {
  WriterGateSettings settings;
  settings.write_timeout_us = 1;  // the checkout alone uses it all
  auto gate = std::make_shared<ImportGate>(settings);
  auto store = build(WriterWaitMode::deadline, gate);
  bool ran = false;
  auto result = store_write(store, WriteOptions{}, [&](Connection&) -> StoreStatus {
    ran = true;
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
  EXPECT_FALSE(ran);
  EXPECT_EQ(gate->counts().deadline_writes_without_time, 1u);
}

TEST_F(WriteHelperTest, DeadlineModeEngineBusyIsCountedBusyWithinTheTimeout) {
  auto store = build(WriterWaitMode::deadline);
  // Another process-like connection holds the engine's write lock.
  auto other = test::make_store(dir.file("w.db"), test::kRawKey).open_connection();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  auto start = std::chrono::steady_clock::now();
  auto result = store_write(store, WriteOptions{}, [](Connection& c) { return c.execute("INSERT INTO item(v) VALUES('x')"); });
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
  EXPECT_FALSE(result.error().source.has_value());
  EXPECT_EQ(store.import_gate().counts().deadline_writes_engine_busy, 1u);
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500 + 1000));
  ASSERT_TRUE(other->exec("ROLLBACK"));
  // The pooled connection got its 10 s busy time-out back.
  auto conn = store.connection();
  EXPECT_EQ((*conn)->query_int64("PRAGMA busy_timeout").value(), 10000);
}

TEST_F(WriteHelperTest, DeadlineModeDuringImportWithLockHeldIsImportBusy) {
  auto store = build(WriterWaitMode::deadline);
  auto held = store.writer_lock().lock();
  ASSERT_TRUE(held);
  store.import_gate().import_active.store(true);
  auto result = store_write(store, WriteOptions{}, [](Connection&) -> StoreStatus { return {}; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::import_busy);
}

TEST_F(WriteHelperTest, GatedWriterInTryModeRefusesDuringImport) {
  auto store = build(WriterWaitMode::try_briefly);
  store.import_gate().import_active.store(true);
  auto guard = acquire_gated_writer(store, false, "test");
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().kind, StoreErrorKind::busy);
  // The failed lock left the gate again.
  EXPECT_EQ(store.import_gate().writer_gate->holders(), 0u);
}

// ---- model merge runs ----

constexpr const char* kMergeSchema =
    "CREATE TABLE merge_event(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, actor TEXT NOT NULL,"
    " rule_id TEXT NOT NULL, survivor_person_id INTEGER, undoes_event_id INTEGER);"
    "CREATE TABLE model_merge_run(id INTEGER PRIMARY KEY CHECK(id>0), public_id TEXT NOT NULL UNIQUE,"
    " kind TEXT NOT NULL, started_at INTEGER NOT NULL, finished_at INTEGER CHECK(finished_at>=started_at),"
    " state TEXT NOT NULL CHECK(state IN('running','finished','cancelled','undone','partially_undone')),"
    " merged INTEGER NOT NULL DEFAULT 0, CHECK((state='running')=(finished_at IS NULL)), UNIQUE(id,kind)) STRICT;"
    "CREATE TABLE model_merge_item(run_id INTEGER NOT NULL, kind TEXT NOT NULL, candidate_id INTEGER NOT NULL,"
    " merge_event_id INTEGER PRIMARY KEY REFERENCES merge_event(id), undone_event_id INTEGER,"
    " FOREIGN KEY(run_id,kind) REFERENCES model_merge_run(id,kind) ON DELETE CASCADE) STRICT;"
    "CREATE TABLE model_merge_skip(run_id INTEGER NOT NULL, candidate_id INTEGER NOT NULL,"
    " kind TEXT NOT NULL DEFAULT 'model_auto', PRIMARY KEY(run_id,candidate_id),"
    " FOREIGN KEY(run_id,kind) REFERENCES model_merge_run(id,kind) ON DELETE CASCADE) STRICT;"
    "CREATE TABLE person_redirect(from_person_id INTEGER, to_person_id INTEGER);";

std::string uuid(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

class MergeRunTest : public WriteHelperTest {
 protected:
  void SetUp() override {
    tracker = std::make_shared<ChangeTracker>(kAllDomainsButInternal);
    auto config = test::config_for(dir.file("m.db"), test::kRawKey);
    config.change_tracker = tracker;
    store = std::make_unique<Store>(Store::build(std::move(config)));
    test::init_workspace(*store, kMergeSchema);
  }
  void sql(const std::string& text) {
    auto conn = store->connection();
    ASSERT_TRUE((*conn)->exec(text)) << text;
  }
  std::string run_state(int id) {
    auto conn = store->connection();
    return (*conn)->query_text("SELECT state FROM model_merge_run WHERE id=?1", id).value().value_or("<gone>");
  }
  std::shared_ptr<ChangeTracker> tracker;
  std::unique_ptr<Store> store;
};

TEST_F(MergeRunTest, FinishClosesOnlyARunningRunOfTheExpectedKind) {
  auto future = unix_now_secs() + 3600;
  sql(fmt::format("INSERT INTO model_merge_run(id,public_id,kind,started_at,state) VALUES"
                  "(1,'{}','model_auto',{},'running'),(2,'{}','model_auto',10,'running'),"
                  "(3,'{}','owner_selected',10,'running');"
                  "INSERT INTO model_merge_skip(run_id,candidate_id) VALUES(1,5)",
                  uuid(1), future, uuid(2), uuid(3)));
  auto bits_before = tracker->counter(2);
  auto closed = finish_merge_run(*store, uuid(1), "model_auto", MergeRunClosing::finished, true);
  ASSERT_TRUE(closed) << closed.error().describe();
  EXPECT_TRUE(*closed);
  EXPECT_EQ(tracker->counter(2), bits_before + 1);  // change signal 4
  auto conn = store->connection();
  // A start in the future: the finish time is the start, never before it.
  EXPECT_EQ((*conn)->query_int64("SELECT finished_at FROM model_merge_run WHERE id=1").value(), future);
  EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM model_merge_skip").value(), 0);

  struct Case {
    std::string public_id;
    const char* kind;
  };
  for (const auto& c : {Case{uuid(1), "model_auto"}, Case{uuid(3), "model_auto"}, Case{uuid(9), "model_auto"}}) {
    auto again = finish_merge_run(*store, c.public_id, c.kind, MergeRunClosing::finished, false);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << c.public_id;
  }
  EXPECT_EQ(tracker->counter(2), bits_before + 1);
  EXPECT_EQ(run_state(3), "running");
}

TEST_F(MergeRunTest, InterruptedRunsAreSettledAcrossPages) {
  std::string rows;
  for (int i = 1; i <= 120; ++i) {
    rows += fmt::format("{}({},'{}','owner_selected',10,'running',{})", i == 1 ? "" : ",", i, uuid(i), i % 2);
  }
  sql("INSERT INTO model_merge_run(id,public_id,kind,started_at,state,merged) VALUES" + rows);
  auto settled = store_write(*store, WriteOptions{}, [](Connection& c) { return finish_interrupted_merge_runs(c); });
  ASSERT_TRUE(settled) << settled.error().describe();
  auto conn = store->connection();
  EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM model_merge_run WHERE state='running'").value(), 0);
  EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM model_merge_run").value(), 60);  // merged nothing: removed
  EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM model_merge_run WHERE state='cancelled'").value(), 60);
}

TEST_F(MergeRunTest, UndoOfOneItem) {
  sql(fmt::format(
      "INSERT INTO model_merge_run(id,public_id,kind,started_at,finished_at,state,merged) VALUES"
      "(1,'{}','model_auto',10,20,'finished',2);"
      "INSERT INTO merge_event(id,kind,actor,rule_id,survivor_person_id) VALUES"
      "(100,'merge','owner','model.t7_band.v1',7),(101,'merge','owner','model.t7_band.v1',8),"
      "(102,'merge','owner','owner.candidate.v1',9);"
      "INSERT INTO model_merge_item(run_id,kind,candidate_id,merge_event_id) VALUES"
      "(1,'model_auto',1,100),(1,'model_auto',2,101)",
      uuid(1)));
  std::vector<std::pair<std::int64_t, std::int64_t>> undone;
  PersonMergeUndo undo = [&](Connection& c, std::int64_t event, std::int64_t survivor) -> StoreResult<std::int64_t> {
    undone.emplace_back(event, survivor);
    if (auto s = c.execute("INSERT INTO merge_event(kind,actor,rule_id,undoes_event_id) VALUES('undo','owner','owner.undo.v1',?1)",
                           event);
        !s) {
      return fail(s.error());
    }
    return c.last_insert_rowid();
  };
  struct Case {
    std::int64_t event;
    MergeItemUndoResult result;
    const char* state_after;
  };
  const Case cases[] = {
      {100, MergeItemUndoResult::undone, "partially_undone"},
      {100, MergeItemUndoResult::already_undone, "partially_undone"},
      {102, MergeItemUndoResult::not_in_run, "partially_undone"},  // not an item of the run
      {101, MergeItemUndoResult::undone, "undone"},
  };
  for (const auto& c : cases) {
    auto result = undo_merge_run_item(*store, uuid(1), c.event, undo);
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(*result, c.result) << c.event;
    EXPECT_EQ(run_state(1), c.state_after) << c.event;
  }
  ASSERT_EQ(undone.size(), 2u);
  EXPECT_EQ(undone[0], std::make_pair(std::int64_t{100}, std::int64_t{7}));

  // A failing undo rolls the whole item back.
  sql("UPDATE model_merge_item SET undone_event_id=NULL; UPDATE model_merge_run SET state='finished'");
  PersonMergeUndo broken = [](Connection&, std::int64_t, std::int64_t) -> StoreResult<std::int64_t> {
    return fail(StoreErrorKind::merge_undo_not_latest);
  };
  auto refused = undo_merge_run_item(*store, uuid(1), 100, broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::merge_undo_not_latest);
  EXPECT_EQ(run_state(1), "finished");
}

}  // namespace
}  // namespace velk::graph

namespace velk::graph {
namespace {

TEST(WriteHelperBudget, AShorterDeadlineBudgetBoundsTheEngineWait) {
  velk::testing::TempDir dir;
  auto config = test::config_for(dir.file("w.db"), test::kRawKey);
  config.writer_wait = WriterWaitMode::deadline;
  auto store = Store::build(std::move(config));
  test::init_workspace(store, "CREATE TABLE item(v TEXT)");
  auto other = store.open_connection();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  WriteOptions options;
  options.deadline_budget = kOwnerWriteBudget;
  auto start = std::chrono::steady_clock::now();
  auto result = store_write(store, options, [](Connection& c) { return c.execute("INSERT INTO item VALUES('x')"); });
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));  // well below the 1.5 s write time-out
  ASSERT_TRUE(other->exec("ROLLBACK"));
}

}  // namespace
}  // namespace velk::graph
