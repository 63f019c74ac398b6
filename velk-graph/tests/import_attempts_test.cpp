#include "velk-graph/src/ingest/artifacts/import_attempts.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "velk-graph/src/ingest/artifacts/artifact_capture.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

using std::chrono::milliseconds;

// Time moves only when slept; `on_sleep` sees the total slept so far.
class FakeClock final : public RetryClock {
 public:
  std::chrono::steady_clock::time_point now() override { return start_ + slept_; }
  void sleep_for(milliseconds d) override {
    slept_ += d;
    sleeps_.push_back(d);
    if (on_sleep) on_sleep(slept_);
  }
  milliseconds slept() const { return slept_; }
  std::function<void(milliseconds)> on_sleep;
  std::vector<milliseconds> sleeps_;

 private:
  std::chrono::steady_clock::time_point start_{};
  milliseconds slept_{0};
};

StoreError engine_busy() { return StoreError::from_engine(SQLITE_BUSY, "database is locked"); }

TEST(BusyRetry, WaitsDoubleThenGiveBusy) {
  struct Case {
    int busy_answers;
    std::optional<StoreErrorKind> result;
    std::int64_t slept_ms;
  };
  for (const Case& c : {Case{0, std::nullopt, 0}, Case{1, std::nullopt, 250}, Case{5, std::nullopt, 7750},
                        Case{6, StoreErrorKind::busy, 7750}}) {
    SCOPED_TRACE(c.busy_answers);
    FakeClock clock;
    int calls = 0;
    auto result = retry_busy_write(
        [&]() -> StoreStatus {
          if (calls++ < c.busy_answers) return fail(engine_busy());
          return {};
        },
        {}, clock);
    EXPECT_EQ(clock.slept().count(), c.slept_ms);
    if (c.result) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.result);
      ASSERT_TRUE(result.error().source);  // the last cause travels with it
      EXPECT_EQ(calls, 6);
    } else {
      EXPECT_TRUE(result);
    }
  }
  // Only the engine's plain busy is retried.
  for (StoreError other : {StoreError::from_engine(517, "snapshot"), StoreError::from_engine(SQLITE_CORRUPT, "x"),
                           StoreError::make(StoreErrorKind::import_busy)}) {
    FakeClock clock;
    int calls = 0;
    auto result = retry_busy_write([&]() -> StoreStatus { ++calls; return fail(other); }, {}, clock);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.error().kind, other.kind);
  }
}

TEST(BusyRetry, StopDuringTheLongestWaitEndsAtTheNextCheck) {
  FakeClock clock;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The fifth wait (4,000 ms) starts after 3,750 ms; the stop comes 1,020 ms into it.
  clock.on_sleep = [&](milliseconds slept) {
    if (slept >= milliseconds(3750 + 1020)) stop->store(true);
  };
  auto result = retry_busy_write([]() -> StoreStatus { return fail(engine_busy()); }, {stop}, clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(clock.slept().count(), 3750 + 1050);
  for (auto d : clock.sleeps_) EXPECT_LE(d.count(), 50);

  // A flag already set ends the call before any wait.
  FakeClock idle;
  auto stopped = std::make_shared<std::atomic<bool>>(true);
  auto early = retry_busy_write([]() -> StoreStatus { return fail(engine_busy()); }, {stopped}, idle);
  EXPECT_EQ(early.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(idle.slept().count(), 0);
}

class Sweep : public ::testing::Test {
 protected:
  test::PersonGraph g;
  void blob(const std::string& id, const char* state, const char* family) {
    g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at,source_family) "
           "VALUES(?1,CASE WHEN ?2='ready' THEN ?1 END,0,?2,1,?3)",
           id, state, family);
  }
  void attempt(const std::string& id, const std::string& artifact, const char* state) {
    g.exec("INSERT INTO artifact_import_attempt(id,artifact_id,selected_at,state,duplicate) VALUES(?1,?2,1,?3,0)", id,
           artifact, state);
  }
  std::string state_of(const std::string& attempt) {
    return g.text("SELECT state||'|'||ifnull(completed_at>0,'-') FROM artifact_import_attempt WHERE id=?1", attempt);
  }
};

TEST_F(Sweep, StartUpMarksOpenArchiveAttemptsAndDropsStrayCaptures) {
  blob("a", "ready", "archive");
  blob("l", "ready", "live");
  blob("c1", "capturing", "archive");
  blob("c2", "capturing", "archive");
  for (int i = 0; i < 20; ++i)
    g.exec("INSERT INTO artifact_blob_chunk(artifact_id,ordinal,data) VALUES('c2',?1,x'01')", i);
  const std::pair<const char*, const char*> archive_cases[] = {
      {"captured", "interrupted|1"}, {"partial", "interrupted|1"},  {"paused", "interrupted|1"},
      {"completed", "completed|-"},  {"failed", "failed|-"},        {"duplicate", "duplicate|-"},
      {"cancelled", "cancelled|-"},  {"interrupted", "interrupted|-"}};
  for (const auto& [from, _] : archive_cases) attempt(std::string("a-") + from, "a", from);
  attempt("live-captured", "l", "captured");
  attempt("c1-captured", "c1", "captured");
  g.exec("INSERT INTO import_contact_counter(artifact_id,row_digest,next_occurrence) VALUES('a',x'01',3)");

  auto marked = mark_interrupted_imports(g.store());
  ASSERT_TRUE(marked) << marked.error().describe();
  EXPECT_EQ(*marked, 4u);  // three of "a" and the one of the capturing blob with an attempt
  for (const auto& [from, to] : archive_cases) EXPECT_EQ(state_of(std::string("a-") + from), to) << from;
  EXPECT_EQ(state_of("live-captured"), "captured|-");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob WHERE id='c1'"), 1);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob WHERE id='c2'"), 0);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob_chunk"), 0);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM import_pending_range") + g.query("SELECT COUNT(*) FROM import_contact_counter"),
            0);
  EXPECT_FALSE(g.store().import_gate().import_active.load());
}

TEST_F(Sweep, RefusedWhileAnImportRuns) {
  blob("a", "ready", "archive");
  attempt("open", "a", "partial");
  g.store().import_gate().import_active.store(true);
  auto marked = mark_interrupted_imports(g.store());
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().kind, StoreErrorKind::busy);
  EXPECT_EQ(state_of("open"), "partial|-");
  EXPECT_TRUE(g.store().import_gate().import_active.load());
}

TEST_F(Sweep, AttemptStateAndCheckpoints) {
  blob("a", "ready", "archive");
  attempt("t", "a", "captured");
  ASSERT_TRUE(set_import_attempt_state(g.store(), "t", "failed", 77, {}));
  EXPECT_EQ(g.text("SELECT state||'|'||completed_at FROM artifact_import_attempt WHERE id='t'"), "failed|77");

  // pause × stop: the state the checkpoint leaves and its answer.
  struct Case {
    bool pause;
    bool stop;
    const char* state;
    bool ok;
  };
  std::vector<std::string> states;
  g.exec("CREATE TABLE seen(state TEXT)");
  g.exec("CREATE TRIGGER seen_state AFTER UPDATE OF state ON artifact_import_attempt "
         "BEGIN INSERT INTO seen VALUES(NEW.state); END");
  for (const Case& c : {Case{false, false, "partial", true}, Case{true, false, "partial", true},
                        Case{true, true, "paused", false}, Case{false, true, "captured", false}}) {
    SCOPED_TRACE(std::to_string(c.pause) + std::to_string(c.stop));
    g.exec("UPDATE artifact_import_attempt SET state='captured' WHERE id='t'");
    g.exec("DELETE FROM seen");
    std::atomic<bool> pause{c.pause};
    auto stop = std::make_shared<std::atomic<bool>>(c.stop);
    std::vector<ImportProgress> sent;
    ActivityProgressTarget target(nullptr, [&](const ImportProgress& p) {
      sent.push_back(p);
      return false;  // a failed send never fails the import
    });
    ImportProgress validating;
    validating.phase = ImportPhase::validating;
    auto result = checkpoint_archive_import(g.store(), "t", {stop}, pause, validating, target);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error().kind, StoreErrorKind::cancelled);
    }
    EXPECT_EQ(g.text("SELECT state FROM artifact_import_attempt WHERE id='t'"), c.state);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM seen WHERE state='paused'"), c.pause ? 1 : 0);
    EXPECT_EQ(sent.size(), 1u);
    ImportProgress importing;
    importing.phase = ImportPhase::importing;
    sent.clear();
    std::atomic<bool> no_pause{false};
    (void)checkpoint_archive_import(g.store(), "t", {}, no_pause, importing, target);
    EXPECT_TRUE(sent.empty());
  }
}

TEST(RunProgress, SettersAndPoisonedState) {
  RunProgressState run;
  ASSERT_TRUE(set_run_record_mark(run, 7));
  ASSERT_TRUE(set_run_committed_records(run, 12));
  ASSERT_TRUE(set_run_account_key(run, "key-1"));
  auto snap = run.snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->record_mark, 7u);
  EXPECT_EQ(snap->committed_records, 12u);
  EXPECT_EQ(snap->account_key, "key-1");
  run.poison();
  EXPECT_EQ(set_run_committed_records(run, 13).error().kind, StoreErrorKind::internal_error);
}

TEST(JobProgress, EntryUpdatesAndRefusals) {
  auto table = std::make_shared<SourceImportJobTable>();
  auto run = std::make_shared<RunProgressState>();
  JobProgressTarget target(table, "job-1", run);
  ImportProgress p;
  p.total_bytes = 100;
  p.bytes_processed = 10;
  // Not registered: the runtime answers "cancelled".
  EXPECT_EQ(target.report(p).error().kind, StoreErrorKind::cancelled);
  table->register_job("job-1");
  const auto v0 = table->version();
  ASSERT_TRUE(target.report(p));
  auto e = table->entry("job-1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stage, 2);
  EXPECT_EQ(e->unit, "bytes");
  EXPECT_EQ(e->total, 100u);
  EXPECT_GT(table->version(), v0);
  p.bytes_processed = 40;
  ASSERT_TRUE(target.report(p));
  EXPECT_EQ(table->entry("job-1")->window.size(), 2u);

  // Importing counts records: the larger of messages and committed records,
  // against the run's total; the unit change restarts the window.
  ASSERT_TRUE(set_run_committed_records(*run, 30));
  ASSERT_TRUE(run->set_record_total(500));
  p.phase = ImportPhase::importing;
  p.messages_processed = 20;
  ASSERT_TRUE(target.report(p));
  e = table->entry("job-1");
  EXPECT_EQ(e->stage, 3);
  EXPECT_EQ(e->unit, "records");
  EXPECT_EQ(e->processed, 30u);
  EXPECT_EQ(e->total, 500u);
  EXPECT_EQ(e->window.size(), 1u);
  // The same amount again leaves last-progress-at alone.
  auto before = table->entry("job-1")->last_progress_at;
  update_import_job_progress(*table, "job-1", 3, 30, 500, "records");
  EXPECT_EQ(table->entry("job-1")->last_progress_at, before);

  table->cancel_job("job-1");
  EXPECT_EQ(target.report(p).error().kind, StoreErrorKind::cancelled);
  run->poison();
  table->register_job("job-2");
  JobProgressTarget poisoned(table, "job-2", run);
  EXPECT_EQ(poisoned.report(p).error().kind, StoreErrorKind::internal_error);
}

}  // namespace
}  // namespace velk::graph
