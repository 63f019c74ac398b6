#include "velk-graph/src/workspace/workspace_reset.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <set>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/tests/support/query_rows.h"
#include "velk-graph/tests/support/reset_workspace_fixture.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;
using test::int_of;
using test::kLedgerRows;
using test::ledger_of;
using test::open_test_file;
using velk::testing::TempDir;

constexpr const char* kId = "0123456789abcdef0123456789ABCDEF";

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(directory)) out.insert(entry.path().filename().string());
  return out;
}

std::string code_of(const StoreStatus& status) { return status ? "ok" : std::string(status.error().code()); }
template <class T>
std::string code_of(const StoreResult<T>& result) {
  return result ? "ok" : std::string(result.error().code());
}

bool lexists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

struct Workspace {
  TempDir dir;
  fs::path path = dir.file("workspace.db");
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> no_return = std::make_shared<std::atomic<bool>>(false);
  std::vector<ResetProgress> reports;

  WorkspaceResetRequest request(bool backup) {
    WorkspaceResetRequest r;
    r.path = path;
    r.key = test::raw_key_record();
    r.expected_version = kCurrentSchemaVersion;
    r.id = kId;
    r.take_backup = backup;
    r.cancel = cancel;
    r.past_point_of_no_return = no_return;
    r.progress = [this](const ResetProgress& p) {
      reports.push_back(p);
      return false;
    };
    return r;
  }
};

// ---- files ----

TEST(WorkspaceResetFiles, NamesSitBesideTheWorkspace) {
  const fs::path w = "/data/velk/workspace.db";
  EXPECT_EQ(reset_marker_path(w), "/data/velk/workspace.db.recovery-pending");
  EXPECT_EQ(reset_backup_path(w, kId), fs::path("/data/velk/workspace.db.recovery-backup-") += kId + std::string(".db"));
  EXPECT_EQ(reset_backup_path(w, kId, true),
            fs::path("/data/velk/workspace.db.recovery-backup-") += kId + std::string(".partial.db"));
  EXPECT_EQ(reset_stage_path(w, kId), fs::path("/data/velk/workspace.db.recovery-stage-") += kId + std::string(".db"));
  EXPECT_EQ(reset_original_path(w, kId),
            fs::path("/data/velk/workspace.db.recovery-original-") += kId + std::string(".db"));
  EXPECT_EQ(reset_marker_path("workspace.db"), "workspace.db.recovery-pending");
}

TEST(WorkspaceResetFiles, ResetIds) {
  EXPECT_TRUE(is_reset_id(kId));
  for (std::string bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g",
                          std::string(31, 'a') + "/", std::string(30, 'a') + "..", std::string(32, 'a') + "\n"}) {
    EXPECT_FALSE(is_reset_id(bad)) << bad;
  }
}

TEST(WorkspaceResetFiles, PrivateFileIsWrittenOnceWithOwnerOnlyBits) {
  TempDir dir;
  const fs::path w = dir.file("workspace.db");
  const fs::path marker = reset_marker_path(w);
  EXPECT_FALSE(reset_marker_exists(w));

  mode_t old_mask = ::umask(0);  // the bits must not depend on the umask
  auto written = write_private_file(marker, std::string_view(kId));
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().describe();
  EXPECT_TRUE(reset_marker_exists(w));
  EXPECT_EQ(velk::testing::read_file(marker), kId);
  struct stat info {};
  ASSERT_EQ(::stat(marker.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto again = write_private_file(marker, std::string_view("other"));
  EXPECT_EQ(code_of(again), "io_error");
  EXPECT_EQ(velk::testing::read_file(marker), kId);

  // A link under the marker's name counts as a marker, even a dangling one,
  // and is never written through.
  TempDir other;
  const fs::path w2 = other.file("workspace.db");
  fs::create_symlink(other.file("nowhere"), reset_marker_path(w2));
  EXPECT_TRUE(reset_marker_exists(w2));
  EXPECT_EQ(code_of(write_private_file(reset_marker_path(w2), std::string_view(kId))), "io_error");
  EXPECT_FALSE(fs::exists(other.file("nowhere")));
}

// A writer killed at any moment leaves no name or the whole file: a marker
// cut short would stop every later start-up.
TEST(WorkspaceResetFiles, PrivateFileKilledWhileWrittenIsAbsentOrWhole) {
  const std::string bytes(48u << 20, 'm');
  for (int delay_ms : {0, 1, 3, 8, 20, 50, 120}) {
    TempDir dir;
    const fs::path file = dir.file("workspace.db.recovery-pending");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(write_private_file(file, std::string_view(bytes)) ? 0 : 1);
    ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (lexists(file)) {
      EXPECT_EQ(fs::file_size(file), bytes.size()) << delay_ms;
    }
    EXPECT_LE(names_in(dir.path()).size(), 1u) << delay_ms;
  }
}

TEST(WorkspaceResetFiles, DataVersionMovesOnlyForOtherConnections) {
  TempDir dir;
  const fs::path path = dir.file("w.db");
  auto a = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  auto b = Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->exec("CREATE TABLE t(x)"));
  auto before = read_data_version(*a);
  ASSERT_TRUE(before);
  ASSERT_TRUE(a->exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(read_data_version(*a).value_or(-1), *before);
  ASSERT_TRUE(b->exec("INSERT INTO t VALUES (2)"));
  EXPECT_NE(read_data_version(*a).value_or(*before), *before);
}

// ---- the reset ----

TEST(WorkspaceReset, RefusesBadRequestsBeforeTouchingAnything) {
  Workspace w;
  test::make_small_workspace(w.path, true);
  auto before = names_in(w.dir.path());

  auto bad_id = w.request(true);
  bad_id.id = "../../0123456789abcdef0123456789";
  EXPECT_EQ(code_of(reset_workspace_command(bad_id)), "invalid_selection");

  auto old_version = w.request(true);
  old_version.expected_version = 271;
  EXPECT_EQ(code_of(reset_workspace_keeping_rate_ledger(old_version)), "workspace_recovery_unsupported");
  EXPECT_EQ(names_in(w.dir.path()), before);
  EXPECT_FALSE(w.no_return->load());
}

TEST(WorkspaceReset, CheckedOutConnectionOfTheApplicationMakesItBusy) {
  Workspace w;
  test::make_small_workspace(w.path, true);
  Store app = test::make_store(w.path, test::kRawKey);
  auto held = app.connection();
  ASSERT_TRUE(held);

  const auto generations = app.generations();

  auto request = w.request(false);
  request.live_pool = &app.pool();
  EXPECT_EQ(code_of(reset_workspace_command(request)), "busy");
  EXPECT_TRUE(w.reports.empty());
  // Refused before anything was invalidated: work of the application that
  // captured the generations carries on.
  EXPECT_EQ(app.generations(), generations);
  EXPECT_FALSE(reset_marker_exists(w.path));
  EXPECT_FALSE(lexists(reset_stage_path(w.path, kId)));

  // The application carries on with its workspace as it was.
  held = PooledConnection();
  EXPECT_FALSE(app.pool().gate_closed());
  auto again = app.connection();
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_EQ(int_of(**again, "SELECT COUNT(*) FROM source_account"), 1);
}

TEST(WorkspaceReset, CancelDuringTheBackupCopyEndsCancelled) {
  Workspace w;
  test::make_small_workspace(w.path, true);
  auto before = names_in(w.dir.path());
  auto request = w.request(true);
  request.progress = [&](const ResetProgress& p) {
    w.reports.push_back(p);
    return p.stage == 1;
  };
  EXPECT_EQ(code_of(reset_workspace_command(request)), "cancelled");
  ASSERT_FALSE(w.reports.empty());
  EXPECT_EQ(w.reports.back().stage, 1);
  EXPECT_FALSE(w.no_return->load());
  // The command removed the partial copy and its marker: the owner may retry.
  EXPECT_EQ(names_in(w.dir.path()), before);
  auto db = open_test_file(w.path, true);
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM source_account"), 1);
}

TEST(WorkspaceReset, WriteByAnotherConnectionMakesItBusyThenRetrySucceeds) {
  Workspace w;
  test::make_workspace(w.path, true);
  const auto ledger_before = ledger_of(w.path);
  ASSERT_EQ(ledger_before.total_rows(), kLedgerRows);

  // Another connection commits while the new workspace is being built.
  auto request = w.request(false);
  request.progress = [&](const ResetProgress& p) {
    w.reports.push_back(p);
    if (p.stage == 3) {
      auto other = open_test_file(w.path);
      EXPECT_TRUE(other.exec("UPDATE source_account SET owner_label='changed'"));
    }
    return false;
  };
  auto busy = reset_workspace_command(request);
  EXPECT_EQ(code_of(busy), "busy");
  EXPECT_FALSE(w.no_return->load());
  {
    auto db = open_test_file(w.path, true);
    EXPECT_EQ(test::query_rows(db, "SELECT owner_label FROM source_account"), "changed;");
    EXPECT_EQ(read_user_version(db).value_or(0), kCurrentSchemaVersion);
  }
  EXPECT_EQ(ledger_of(w.path), ledger_before);
  EXPECT_EQ(names_in(w.dir.path()), std::set<std::string>{"workspace.db"});

  // Nothing is left in the way of the owner's next attempt.
  w.reports.clear();
  auto done = reset_workspace_command(w.request(false));
  ASSERT_TRUE(done) << done.error().describe();
  EXPECT_EQ(*done, (WorkspaceResetOutcome{kLedgerRows, false}));
  EXPECT_EQ(ledger_of(w.path), ledger_before);
}

TEST(WorkspaceReset, NewWorkspaceHoldsExactlyTheLedgerRows) {
  Workspace w;
  test::make_workspace(w.path, true);
  const auto ledger_before = ledger_of(w.path);

  // The application has the workspace open in write-ahead-log mode, with an
  // idle pooled connection.
  Store app = test::make_store(w.path, test::kRawKey);
  {
    auto conn = app.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("PRAGMA journal_mode=WAL"));
  }
  ASSERT_EQ(app.pool().idle_count(), 1u);
  const auto generations = app.generations();

  auto request = w.request(true);
  request.live_pool = &app.pool();
  request.progress = [&](const ResetProgress& p) {
    w.reports.push_back(p);
    return p.stage == 4;  // too late: heard after the point of no return
  };
  auto outcome = reset_workspace_command(request);
  ASSERT_TRUE(outcome) << outcome.error().describe();
  EXPECT_EQ(*outcome, (WorkspaceResetOutcome{kLedgerRows, true}));
  EXPECT_TRUE(w.no_return->load());
  EXPECT_FALSE(w.cancel->load());

  std::vector<int> stages;
  int last_per_mille = -1;
  for (const auto& r : w.reports) {
    if (stages.empty() || stages.back() != r.stage) stages.push_back(r.stage);
    if (r.stage == 1) {
      EXPECT_GE(r.per_mille, last_per_mille);
      last_per_mille = r.per_mille;
    }
  }
  EXPECT_EQ(stages, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(last_per_mille, 1000);

  // Only the workspace and the backup remain.
  const std::string backup_name = reset_backup_path(w.path, kId).filename().string();
  auto names = names_in(w.dir.path());
  names.erase("workspace.db-wal");
  names.erase("workspace.db-shm");
  EXPECT_EQ(names, (std::set<std::string>{"workspace.db", backup_name}));

  // The new workspace: the ledger rows, and otherwise an empty workspace.
  EXPECT_EQ(ledger_of(w.path), ledger_before);
  {
    auto fresh = open_test_file(test::empty_workspace_template(), true);
    auto reset = open_test_file(w.path, true);
    std::set<std::string> ledger_names;
    for (const auto& t : ledger_tables()) ledger_names.insert(std::string(t.name));
    auto stmt = fresh.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    ASSERT_TRUE(stmt);
    int compared = 0;
    while (stmt->step().value_or(false)) {
      std::string table = stmt->column_text_or_empty(0);
      if (ledger_names.contains(table)) continue;
      EXPECT_EQ(count_table_rows(reset, table).value_or(-1), count_table_rows(fresh, table).value_or(-2)) << table;
      ++compared;
    }
    EXPECT_GT(compared, 100);
    EXPECT_EQ(int_of(reset, "SELECT COUNT(*) FROM source_account"), 0);
  }

  // The backup is the old workspace, verified and complete.
  {
    auto backup = open_test_file(reset_backup_path(w.path, kId), true);
    EXPECT_EQ(int_of(backup, "SELECT COUNT(*) FROM source_account"), 1);
    EXPECT_EQ(count_preserved_rows(backup).value_or(0), kLedgerRows);
    EXPECT_TRUE(integrity_check(backup));
  }

  // The application's pool was emptied and reopened: it now sees the new file.
  EXPECT_NE(app.generations(), generations);
  EXPECT_FALSE(app.pool().gate_closed());
  auto conn = app.connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  EXPECT_EQ(int_of(**conn, "SELECT COUNT(*) FROM source_account"), 0);
  EXPECT_EQ(count_preserved_rows(**conn).value_or(0), kLedgerRows);
}

TEST(WorkspaceReset, FailureAfterTheSwapKeepsTheApplicationOutUntilStartUp) {
  Workspace w;
  test::make_workspace(w.path, true);
  Store app = test::make_store(w.path, test::kRawKey);
  ASSERT_TRUE(app.connection());

  // The verified new workspace is damaged once it can no longer be cancelled:
  // the check of the swapped-in file must catch it.
  auto request = w.request(false);
  request.live_pool = &app.pool();
  request.progress = [&](const ResetProgress& p) {
    if (p.stage == 4) {
      auto stage = open_test_file(reset_stage_path(w.path, kId));
      EXPECT_TRUE(stage.exec("DELETE FROM live_request_log WHERE rowid=3"));
    }
    return false;
  };
  EXPECT_EQ(code_of(reset_workspace_command(request)), "schema_error");
  EXPECT_TRUE(w.no_return->load());

  // The old workspace waits under its old-copy name for start-up, and the
  // application cannot reach the path meanwhile.
  EXPECT_TRUE(reset_marker_exists(w.path));
  EXPECT_TRUE(lexists(reset_original_path(w.path, kId)));
  EXPECT_TRUE(app.pool().gate_closed());
  EXPECT_EQ(code_of(app.connection()), "busy");

  auto key = test::raw_key_record();
  EXPECT_EQ(code_of(resume_interrupted_reset(w.path, *key)), "workspace_recovery_interrupted");
  auto old_copy = open_test_file(reset_original_path(w.path, kId), true);
  EXPECT_EQ(int_of(old_copy, "SELECT COUNT(*) FROM source_account"), 1);
}

// ---- other writers on a live write-ahead-logged workspace ----

// The application's store on a workspace in write-ahead-log mode, with an
// idle pooled connection, as it is while the owner works.
struct LiveWorkspace : Workspace {
  Store app;
  StoreGenerations generations;

  static Store open_live(const fs::path& p) {
    test::make_workspace(p, true);
    return test::make_store(p, test::kRawKey);
  }

  LiveWorkspace() : app(open_live(path)) {
    {
      auto conn = app.connection();
      EXPECT_TRUE(conn);
      if (conn) {
        EXPECT_TRUE((*conn)->exec("PRAGMA journal_mode=WAL"));
      }
    }
    generations = app.generations();
  }

  WorkspaceResetRequest live_request(bool backup) {
    auto r = request(backup);
    r.live_pool = &app.pool();
    return r;
  }

  std::string journal_mode() {
    auto db = open_test_file(path);
    return db.query_text("PRAGMA journal_mode").value_or(std::nullopt).value_or("?");
  }

  // After a refusal the application carries on as before: same pool, not
  // invalidated, connections reused, the workspace as it is.
  void expect_application_carries_on(std::uint64_t ledger_rows) {
    EXPECT_FALSE(app.pool().gate_closed());
    EXPECT_EQ(app.generations(), generations);
    std::uint64_t reuses = 0;
    for (int round = 0; round < 2; ++round) {
      reuses = app.pool().statistics().reuses;
      auto conn = app.connection();
      ASSERT_TRUE(conn) << conn.error().describe();
      EXPECT_EQ(int_of(**conn, "SELECT COUNT(*) FROM source_account"), 1);
      EXPECT_EQ(count_preserved_rows(**conn).value_or(0), ledger_rows);
    }
    EXPECT_EQ(app.pool().statistics().reuses, reuses + 1) << "a returned connection is kept for reuse";
    EXPECT_EQ(journal_mode(), "wal");
  }
};

void commit_ledger_row(const fs::path& path) {
  auto other = open_test_file(path);
  EXPECT_TRUE(other.exec("INSERT INTO live_rate_event(scope_hash,kind,at_ms,occurrences) "
                         "VALUES ('late','flood',1800000000000,1)"))
      << other.last_error().describe();
}

struct LateWriter {
  int stage;
  bool backup;
};

class ResetWithALateWriter : public ::testing::TestWithParam<LateWriter> {};

// A ledger row committed by another connection while the reset runs, before
// or after its point of no return, is never lost: the reset answers "busy"
// and the workspace stays as it is, in write-ahead-log mode.
TEST_P(ResetWithALateWriter, AnswersBusyAndKeepsTheRow) {
  const auto [stage, backup] = GetParam();
  LiveWorkspace w;
  auto request = w.live_request(backup);
  bool written = false;
  request.progress = [&](const ResetProgress& p) {
    if (p.stage == stage && !written) {
      written = true;
      commit_ledger_row(w.path);
    }
    return false;
  };
  EXPECT_EQ(code_of(reset_workspace_command(request)), "busy");
  ASSERT_TRUE(written);
  EXPECT_EQ(w.no_return->load(), stage == 4);

  EXPECT_FALSE(reset_marker_exists(w.path));
  EXPECT_FALSE(lexists(reset_original_path(w.path, kId)));
  EXPECT_FALSE(lexists(reset_stage_path(w.path, kId)));
  EXPECT_EQ(ledger_of(w.path).total_rows(), kLedgerRows + 1);
  {
    auto db = open_test_file(w.path, true);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM live_rate_event WHERE scope_hash='late'"), 1);
  }
  w.expect_application_carries_on(kLedgerRows + 1);

  // The owner's next attempt carries the new row over.
  auto done = reset_workspace_command(w.live_request(false));
  ASSERT_TRUE(done) << done.error().describe();
  EXPECT_EQ(done->preserved_rows, kLedgerRows + 1);
}

INSTANTIATE_TEST_SUITE_P(Stages, ResetWithALateWriter,
                         ::testing::Values(LateWriter{3, false}, LateWriter{3, true}, LateWriter{4, false},
                                           LateWriter{4, true}),
                         [](const auto& info) {
                           return "stage" + std::to_string(info.param.stage) +
                                  (info.param.backup ? "_with_backup" : "_without_backup");
                         });

TEST(WorkspaceReset, FailureAfterLeavingTheLogPutsTheLiveFileBack) {
  LiveWorkspace w;
  // Something in the way of the old copy's name makes the swap's first
  // rename fail after the live file has left write-ahead-log mode.
  auto request = w.live_request(false);
  request.progress = [&](const ResetProgress& p) {
    if (p.stage == 4) {
      fs::create_directory(reset_original_path(w.path, kId));
      velk::testing::write_file(reset_original_path(w.path, kId) / "occupied", "x");
    }
    return false;
  };
  EXPECT_EQ(code_of(reset_workspace_keeping_rate_ledger(request)), "io_error");
  EXPECT_TRUE(w.no_return->load());
  EXPECT_EQ(ledger_of(w.path).total_rows(), kLedgerRows);
  w.expect_application_carries_on(kLedgerRows);
}

// ---- killed mid-reset ----

// A workspace in write-ahead-log mode whose reset is killed: at a stage
// report, or after a delay (a moment anywhere in the run, the swap
// included). Whatever the moment, start-up either finishes the reset or
// keeps the original, and the ledger rows are always there.
struct KillPoint {
  const char* name;
  int stage;        // killed at this stage report, or
  int delay_ms;     // this long after the start (stage 0)
  bool backup;
};

class ResetKilled : public ::testing::TestWithParam<KillPoint> {};

TEST_P(ResetKilled, StartUpFinishesForwardOrKeepsTheOriginal) {
  const KillPoint point = GetParam();
  Workspace w;
  test::make_workspace(w.path, true);
  {
    auto db = open_test_file(w.path);
    ASSERT_EQ(db.query_text("PRAGMA journal_mode=WAL").value_or(std::nullopt).value_or(""), "wal");
  }
  const auto ledger_before = ledger_of(w.path);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto request = w.request(point.backup);
    request.progress = [&](const ResetProgress& p) {
      if (point.stage != 0 && p.stage == point.stage) ::raise(SIGKILL);
      return false;
    };
    auto outcome = reset_workspace_command(request);
    ::_exit(outcome ? 0 : 1);
  }
  if (point.stage == 0) {
    ::usleep(static_cast<useconds_t>(point.delay_ms) * 1000);
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Either killed, or the reset had already ended well.
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

  // Start-up.
  if (reset_marker_exists(w.path)) {
    auto key = test::raw_key_record();
    auto resumed = resume_interrupted_reset(w.path, *key);
    ASSERT_TRUE(resumed) << resumed.error().describe();
  }
  EXPECT_FALSE(reset_marker_exists(w.path));
  auto store = open_workspace_store(w.path, test::raw_key_record(), static_upgrade_ladder());
  ASSERT_TRUE(store) << store.error().describe();
  {
    auto conn = store->connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    auto accounts = int_of(**conn, "SELECT COUNT(*) FROM source_account");
    EXPECT_TRUE(accounts == 0 || accounts == 1) << accounts;
    EXPECT_EQ(read_preserved_rows(**conn).value_or(PreservedRowSnapshot{}), ledger_before);
    EXPECT_TRUE(integrity_check(**conn));
  }
  invalidate_store_connection(store->pool());

  // Nothing of the reset is left but a complete backup.
  auto names = names_in(w.dir.path());
  for (const char* name : {"workspace.db", "workspace.db-wal", "workspace.db-shm"}) names.erase(name);
  if (point.backup) names.erase(reset_backup_path(w.path, kId).filename().string());
  EXPECT_TRUE(names.empty()) << *names.begin();
}

INSTANTIATE_TEST_SUITE_P(Moments, ResetKilled,
                         ::testing::Values(KillPoint{"copying_the_backup", 1, 0, true},
                                           KillPoint{"checking_the_backup", 2, 0, true},
                                           KillPoint{"building_the_new_workspace", 3, 0, false},
                                           KillPoint{"past_the_point_of_no_return", 4, 0, false},
                                           KillPoint{"after_20ms", 0, 20, true},
                                           KillPoint{"after_1500ms", 0, 1500, false},
                                           KillPoint{"after_3500ms", 0, 3500, true},
                                           KillPoint{"after_4200ms", 0, 4200, false},
                                           KillPoint{"after_4600ms", 0, 4600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- start-up ----

struct Interrupted : Workspace {
  fs::path marker = reset_marker_path(path);
  fs::path original = reset_original_path(path, kId);
  fs::path stage = reset_stage_path(path, kId);
  fs::path partial = reset_backup_path(path, kId, true);

  void write_marker(std::string_view content) {
    ASSERT_TRUE(write_private_file(marker, content));
  }
  StoreStatus resume() {
    auto key = test::raw_key_record();
    return resume_interrupted_reset(path, *key);
  }
  std::int64_t accounts_at(const fs::path& file) {
    auto db = open_test_file(file, true);
    return int_of(db, "SELECT COUNT(*) FROM source_account");
  }
};

TEST(ResumeInterruptedReset, UnreadableMarkerStopsStartUp) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"31 digits", std::string(kId).substr(1)},
      {"33 digits", std::string(kId) + "0"},
      {"trailing newline", std::string(kId) + "\n"},
      {"not hexadecimal", std::string(31, '0') + "z"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    Interrupted w;
    test::make_small_workspace(w.path, true);
    w.write_marker(c.content);
    EXPECT_EQ(code_of(w.resume()), "workspace_recovery_interrupted") << c.name;
    EXPECT_TRUE(reset_marker_exists(w.path)) << c.name;
  }
  Interrupted w;
  test::make_small_workspace(w.path, true);
  fs::create_directory(w.marker);
  EXPECT_EQ(code_of(w.resume()), "workspace_recovery_interrupted");
}

TEST(ResumeInterruptedReset, CrashBeforeTheSwapKeepsTheWorkspaceAndSweepsLeftovers) {
  Interrupted w;
  test::make_small_workspace(w.path, true);
  test::make_small_workspace(w.stage, false);
  velk::testing::write_file(w.partial, "partial");
  velk::testing::write_file(fs::path(w.stage) += "-journal", "journal");
  w.write_marker(kId);

  ASSERT_TRUE(w.resume());
  EXPECT_EQ(names_in(w.dir.path()), std::set<std::string>{"workspace.db"});
  EXPECT_EQ(w.accounts_at(w.path), 1);
}

TEST(ResumeInterruptedReset, CrashBetweenRenameAndLinkPutsTheOldCopyBack) {
  Interrupted w;
  test::make_workspace(w.original, true);
  test::make_small_workspace(w.stage, false);
  w.write_marker(kId);

  ASSERT_TRUE(w.resume());
  EXPECT_EQ(names_in(w.dir.path()), std::set<std::string>{"workspace.db"});
  auto store = open_workspace_store(w.path, test::raw_key_record(), static_upgrade_ladder());
  ASSERT_TRUE(store) << store.error().describe();
  auto conn = store->connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(int_of(**conn, "SELECT COUNT(*) FROM source_account"), 1);
  EXPECT_EQ(count_preserved_rows(**conn).value_or(0), kLedgerRows);
}

TEST(ResumeInterruptedReset, CompleteNewWorkspaceIsFinishedForward) {
  Interrupted w;
  test::make_small_workspace(w.original, true);
  test::make_small_workspace(w.path, false);
  fs::create_hard_link(w.path, w.stage);  // the crash came before the stage name went
  w.write_marker(kId);

  ASSERT_TRUE(w.resume());
  EXPECT_EQ(names_in(w.dir.path()), std::set<std::string>{"workspace.db"});
  EXPECT_EQ(w.accounts_at(w.path), 0);
  EXPECT_EQ(ledger_of(w.path).total_rows(), kLedgerRows);
}

TEST(ResumeInterruptedReset, IncompleteNewWorkspaceStopsStartUpAndKeepsBothFiles) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make_new;
  };
  const Case cases[] = {
      {"ledger rows missing",
       [](const fs::path& p) {
         test::make_small_workspace(p, false);
         auto db = open_test_file(p);
         ASSERT_TRUE(db.exec("DELETE FROM live_rate_event"));
       }},
      {"ledger rows differ",
       [](const fs::path& p) {
         test::make_small_workspace(p, false);
         auto db = open_test_file(p);
         ASSERT_TRUE(db.exec("UPDATE live_auth_retry SET retry_at=retry_at+1 WHERE rowid=7"));
       }},
      {"not a database of this key", [](const fs::path& p) { velk::testing::write_file(p, std::string(4096, 'x')); }},
  };
  for (const auto& c : cases) {
    Interrupted w;
    test::make_small_workspace(w.original, true);
    c.make_new(w.path);
    w.write_marker(kId);
    EXPECT_EQ(code_of(w.resume()), "workspace_recovery_interrupted") << c.name;
    EXPECT_TRUE(reset_marker_exists(w.path)) << c.name;
    EXPECT_TRUE(lexists(w.original)) << c.name;
    EXPECT_EQ(w.accounts_at(w.original), 1) << c.name;
  }
}

}  // namespace
}  // namespace velk::graph
