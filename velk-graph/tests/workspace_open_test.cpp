#include "velk-graph/src/workspace/workspace_open.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/schema_description.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/migration/upgrade_ladder.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/src/storage/store_file_registry.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;
using velk::testing::read_file;
using velk::testing::TempDir;
using velk::testing::write_file;

std::shared_ptr<KeyRecord> key_of(const std::string& text) {
  return std::make_shared<KeyRecord>(SecretString(text));
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs `body` on a connection of a plain store on `path` (raw test key).
void with_connection(const fs::path& path, const std::function<void(Connection&)>& body,
                     const std::string& key = test::kRawKey) {
  auto store = Store::build(test::config_for(path, key));
  auto conn = store.connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  body(**conn);
}

void exec_ok(Connection& conn, std::string_view sql) {
  auto done = conn.exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().describe();
}

std::int64_t int_of(Connection& conn, std::string_view sql) {
  auto v = conn.query_int64(sql);
  EXPECT_TRUE(v) << sql;
  return v.value_or(-1);
}

// The live schema is exactly the stored description of version 272.
void expect_exact_current_schema(Connection& conn) {
  EXPECT_EQ(read_user_version(conn).value(), 272);
  auto live = describe_schema(conn);
  ASSERT_TRUE(live) << live.error().describe();
  EXPECT_EQ(compare_with_stored(*live, *stored_description(272), false), DescriptionMatch::exact);
}

// Opens `path` with the test key and checks that the schema is exactly the
// current one; the store is kept open for the caller.
StoreResult<Store> open_and_expect_current(const fs::path& path, WorkspaceOpenReport* report = nullptr) {
  auto store = open_workspace_store(path, key_of(test::kRawKey), static_upgrade_ladder(), report);
  EXPECT_TRUE(store) << store.error().describe();
  if (!store) return store;
  auto conn = store->connection();
  EXPECT_TRUE(conn);
  if (conn) expect_exact_current_schema(**conn);
  return store;
}

// Workspace files built once per test process and copied per test.
struct Templates {
  TempDir dir;
  fs::path current;  // opened from a missing path in missing directories
  StoreResult<Store> current_open = fail(StoreErrorKind::internal_error);
  WorkspaceOpenReport current_report;
  fs::path v260;
};

Templates& templates() {
  static Templates* t = [] {
    auto* made = new Templates;
    made->current = made->dir.path() / "new" / "nested" / "workspace.db";
    made->current_open =
        open_workspace_store(made->current, key_of(test::kRawKey), static_upgrade_ladder(), &made->current_report);
    return made;
  }();
  return *t;
}

// A copy of the current template, with its store closed.
fs::path copy_current(const TempDir& dir, const std::string& name = "workspace.db") {
  auto& t = templates();
  EXPECT_TRUE(fs::exists(t.current));
  t.current_open = fail(StoreErrorKind::cancelled);  // closes its connections
  auto to = dir.file(name);
  fs::copy_file(t.current, to);
  return to;
}

fs::path copy_260(const TempDir& dir) {
  auto& t = templates();
  if (t.v260.empty()) {
    auto path = t.dir.file("v260.db");
    with_connection(path, [](Connection& conn) {
      auto made = initialize_empty_workspace(conn, 260);
      ASSERT_TRUE(made) << made.error().describe();
    });
    t.v260 = path;
  }
  auto to = dir.file("workspace.db");
  fs::copy_file(t.v260, to);
  return to;
}

TEST(WorkspaceOpen, MissingFileInMissingDirectoriesGetsTheFullSchemaPrivately) {
  auto& t = templates();
  ASSERT_TRUE(t.current_open) << t.current_open.error().describe();
  EXPECT_FALSE(t.current_report.recovery_backup);
  EXPECT_EQ(t.current_report.upgrade_steps_applied, 0u);
  EXPECT_EQ(t.current_open->tracking_mode(), ChangeTrackingMode::per_row);
  EXPECT_FALSE(t.current_open->read_only());
  EXPECT_EQ(t.current_open->pool().max_idle(), kWorkspaceMaxIdle);
  EXPECT_FALSE(t.current_open->expected_version());
  EXPECT_EQ(mode_of(t.dir.path() / "new"), 0700u);
  EXPECT_EQ(mode_of(t.dir.path() / "new" / "nested"), 0700u);
  EXPECT_EQ(mode_of(t.current), 0600u);
  {
    auto conn = t.current_open->connection();
    ASSERT_TRUE(conn);
    expect_exact_current_schema(**conn);
  }
  for (const auto& name : names_in(t.current.parent_path())) {
    EXPECT_EQ(name.find("recovery-backup"), std::string::npos) << name;
  }
}

TEST(WorkspaceOpen, ZeroLengthFileIsCreatedInPlace) {
  TempDir dir;
  auto path = dir.file("workspace.db");
  write_file(path, "");
  WorkspaceOpenReport report;
  EXPECT_TRUE(open_and_expect_current(path, &report));
  EXPECT_EQ(report.twitter_addresses_backfilled, 0u);
}

// A stable X account id in several shapes, with the rows the backfill reads.
void seed_twitter_identities(Connection& conn) {
  exec_ok(conn,
          "INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES "
          "(1, 'twitter', 'me', 'X', 1), (2, 'facebook', 'me', 'FB', 1);"
          "INSERT INTO artifact_blob(id, byte_size, state, created_at) VALUES ('b-art', 1, 'ready', 1), "
          "('a-art', 1, 'ready', 1);"
          "INSERT INTO source_identity(id, public_id, account_id, external_id, strength) VALUES "
          "(10, 'id-numeric', 1, 'user:12345', 'stable'),"
          "(11, 'id-leading-zero', 1, 'user:0123', 'stable'),"
          "(12, 'id-bare-prefix', 1, 'user:', 'stable'),"
          "(13, 'id-handle-text', 1, 'alice', 'stable'),"
          "(14, 'id-weak', 1, 'user:777', 'handle'),"
          "(15, 'id-facebook', 2, 'user:999', 'stable'),"
          "(16, 'id-no-artifact', 1, 'user:42', 'stable'),"
          "(17, 'id-trailing-slash', 1, 'user:55/', 'stable');"
          "INSERT INTO identity_artifact_observation(identity_id, artifact_id) VALUES (10, 'b-art'), (10, 'a-art');"
          "INSERT INTO identity_change_watch(id, token) VALUES ('default', 7);"
          "INSERT INTO identity_change_journal(identity_id) VALUES (1), (2);");
}

TEST(WorkspaceOpen, CurrentFileOpensWithoutCopyAndRunsTheMaintenanceEveryTime) {
  TempDir dir;
  auto path = copy_current(dir);
  std::int64_t seq_before = 0;
  with_connection(path, [&](Connection& conn) {
    seed_twitter_identities(conn);
    seq_before = int_of(conn, "SELECT seq FROM source_change_state WHERE id = 'default'");
  });
  auto key = key_of(test::kRawKey);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    WorkspaceOpenReport report;
    auto store = open_workspace_store(path, key, static_upgrade_ladder(), &report);
    ASSERT_TRUE(store) << store.error().describe();
    EXPECT_FALSE(report.recovery_backup);
    for (const auto& name : names_in(dir.path())) {
      EXPECT_TRUE(name == "workspace.db" || name == "workspace.db-wal" || name == "workspace.db-shm") << name;
    }
    // Only the two numeric ids of stable X identities qualify, and only once.
    EXPECT_EQ(report.twitter_addresses_backfilled, round == 0 ? 2u : 0u);
    auto conn = store->connection();
    ASSERT_TRUE(conn);
    auto rows = (*conn)->prepare(
        "SELECT identity.public_id, value.value_norm, observed.display_value, observed.label, observed.provenance, "
        "observed.observation_key, observed.artifact_id, observed.valid_to IS NULL, value.norm_version "
        "FROM identity_identifier observed JOIN identifier value ON value.id = observed.identifier_id "
        "JOIN source_identity identity ON identity.id = observed.identity_id "
        "WHERE value.kind = 'twitter_user_url' ORDER BY identity.id");
    ASSERT_TRUE(rows);
    std::vector<std::string> seen;
    while (rows->step().value_or(false)) {
      std::string line;
      for (int i = 0; i < 9; ++i) line += rows->column_text(i).value_or("NULL") + "|";
      seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "id-numeric|https://x.com/i/user/12345|https://x.com/i/user/12345|unknown|archive|"
                        "twitter:stable-user-id:v1|a-art|1|2|",
                        "id-no-artifact|https://x.com/i/user/42|https://x.com/i/user/42|unknown|archive|"
                        "twitter:stable-user-id:v1|NULL|1|2|"}));
    // The watch is cleared with its journal (including what the backfill
    // journaled while it was still set).
    EXPECT_EQ(int_of(**conn, "SELECT COUNT(*) FROM identity_change_watch"), 0);
    EXPECT_EQ(int_of(**conn, "SELECT COUNT(*) FROM identity_change_journal"), round == 0 ? 0 : 1);
    // The frequency refresh advanced the change sequence once, covered.
    EXPECT_EQ(int_of(**conn, "SELECT seq FROM source_change_state WHERE id = 'default'"), seq_before + 1);
    EXPECT_EQ(int_of(**conn, "SELECT seq = covered_seq FROM source_change_state WHERE id = 'default'"), 1);
    // A journal without a watch is left alone by the next opening.
    if (round == 0) {
      ASSERT_TRUE((*conn)->exec("INSERT INTO identity_change_journal(identity_id) VALUES (3)"));
    }
  }
}

TEST(WorkspaceOpen, WarmReopenDerivesNoKeyAndSharesTheFileState) {
  TempDir dir;
  auto path = copy_current(dir);
  with_connection(path, [](Connection& conn) { exec_ok(conn, "PRAGMA rekey = 'open sesame'"); });
  auto key = key_of("open sesame");

  auto first = open_workspace_store(path, key, static_upgrade_ladder());
  ASSERT_TRUE(first) << first.error().describe();
  // The probe handle derived the key; the store reused it.
  EXPECT_EQ(key->cache.derivations(), 1u);
  EXPECT_EQ(first->pool().statistics().opens_completed, 1u);
  auto second = open_workspace_store(path, key, static_upgrade_ladder());
  ASSERT_TRUE(second) << second.error().describe();
  EXPECT_EQ(key->cache.derivations(), 1u);
  EXPECT_EQ(first->import_gate_ptr(), second->import_gate_ptr());
  EXPECT_EQ(first->import_gate_ptr(), store_file_registry(dir.path() / "." / "workspace.db").value());
  EXPECT_NE(&first->writer_lock(), &second->writer_lock());

  first = fail(StoreErrorKind::internal_error);
  second = fail(StoreErrorKind::internal_error);
  auto third = open_workspace_store(path, key, static_upgrade_ladder());
  ASSERT_TRUE(third) << third.error().describe();
  EXPECT_EQ(key->cache.derivations(), 1u);

  auto wrong = open_workspace_store(path, key_of("open sesame!"), static_upgrade_ladder());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, StoreErrorKind::database_key_error);
}

struct RefusalCase {
  std::string name;
  std::function<void(const fs::path&)> make;  // builds the existing file
  std::string key;
  StoreErrorKind expected;
};

void small_file_at(const fs::path& path, int version, bool wal = false) {
  with_connection(path, [&](Connection& conn) {
    if (wal) exec_ok(conn, "PRAGMA journal_mode = WAL");
    exec_ok(conn, "CREATE TABLE note(id INTEGER PRIMARY KEY, body TEXT)");
    exec_ok(conn, "PRAGMA user_version = " + std::to_string(version));
  });
}

// Files the opening refuses before it creates or changes anything: no
// directory, no backup, no companion file, the bytes as they were.
TEST(WorkspaceOpen, RefusedFilesAreLeftExactlyAsTheyWere) {
  const std::vector<RefusalCase> cases = {
      {"older than the ladder", [](const fs::path& p) { small_file_at(p, 250); }, test::kRawKey,
       StoreErrorKind::workspace_schema_obsolete},
      {"newer than this build", [](const fs::path& p) { small_file_at(p, 273); }, test::kRawKey,
       StoreErrorKind::workspace_schema_obsolete},
      {"newer, with a write-ahead log", [](const fs::path& p) { small_file_at(p, 273, true); }, test::kRawKey,
       StoreErrorKind::workspace_schema_obsolete},
      {"older, with a write-ahead log", [](const fs::path& p) { small_file_at(p, 250, true); }, test::kRawKey,
       StoreErrorKind::workspace_schema_obsolete},
      {"tables without a version", [](const fs::path& p) { small_file_at(p, 0); }, test::kRawKey,
       StoreErrorKind::workspace_schema_obsolete},
      {"272 without its schema", [](const fs::path& p) { small_file_at(p, 272); }, test::kRawKey,
       StoreErrorKind::workspace_schema_obsolete},
      {"wrong raw key", [](const fs::path& p) { small_file_at(p, 272); }, "x'" + std::string(64, '8') + "'",
       StoreErrorKind::database_key_error},
      {"wrong key, write-ahead log", [](const fs::path& p) { small_file_at(p, 272, true); }, "another key",
       StoreErrorKind::database_key_error},
      {"wrong passphrase", [](const fs::path& p) { small_file_at(p, 260); }, "not the key",
       StoreErrorKind::database_key_error},
      {"not a database", [](const fs::path& p) { write_file(p, std::string(4096, 'z')); }, test::kRawKey,
       StoreErrorKind::database_key_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.file("workspace.db");
    c.make(path);
    auto names = names_in(dir.path());
    auto bytes = read_file(path);
    auto store = open_workspace_store(path, key_of(c.key), static_upgrade_ladder());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, c.expected) << store.error().describe();
    EXPECT_EQ(names_in(dir.path()), names);
    EXPECT_TRUE(read_file(path) == bytes);
  }
}

TEST(WorkspaceOpen, PathsNamingNoFileAreRefusedBeforeAnythingIsCreated) {
  TempDir dir;
  for (const fs::path& path : {fs::path(), dir.path() / "fresh" / "", dir.path() / "fresh" / "..",
                               dir.path() / "fresh" / "."}) {
    SCOPED_TRACE(path.string());
    auto store = open_workspace_store(path, key_of(test::kRawKey), static_upgrade_ladder());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, StoreErrorKind::invalid_selection);
  }
  auto with_nul = open_workspace_store_from_bytes((dir.path() / "w.db").string() + std::string(1, '\0') + "x",
                                                  key_of(test::kRawKey));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().kind, StoreErrorKind::invalid_selection);
  EXPECT_TRUE(names_in(dir.path()).empty());
  auto no_key = open_workspace_store(dir.file("w.db"), nullptr, static_upgrade_ladder());
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().kind, StoreErrorKind::database_key_error);
  // A file where a directory is needed.
  write_file(dir.file("plain"), "x");
  auto blocked = open_workspace_store(dir.file("plain") / "w.db", key_of(test::kRawKey), static_upgrade_ladder());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, StoreErrorKind::io_error);
}

std::optional<std::uint64_t> no_space(const fs::path&) { return 1; }

TEST(WorkspaceOpen, FileAt260IsBackedUpUpgradedAndVerified) {
  TempDir dir;
  auto path = copy_260(dir);
  int drift_calls = 0;
  UpgradeLadder ladder{free_disk_space, [&] { ++drift_calls; }};

  // Refusals first, on the same file: each leaves it as it was.
  {
    SCOPED_TRACE("no room for the recovery backup");
    auto bytes = read_file(path);
    auto store = open_workspace_store(path, key_of(test::kRawKey), UpgradeLadder{no_space, nullptr});
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, StoreErrorKind::insufficient_disk_space);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"workspace.db"});
    EXPECT_TRUE(read_file(path) == bytes);
  }
  {
    SCOPED_TRACE("a schema that is not the one of 260");
    with_connection(path, [](Connection& conn) { exec_ok(conn, "CREATE INDEX stray ON person(created_at)"); });
    auto bytes = read_file(path);
    auto store = open_workspace_store(path, key_of(test::kRawKey), ladder);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, StoreErrorKind::workspace_migration_failed);
    EXPECT_FALSE(store.error().source);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"workspace.db"});
    EXPECT_TRUE(read_file(path) == bytes);
    with_connection(path, [](Connection& conn) { exec_ok(conn, "DROP INDEX stray"); });
  }

  WorkspaceOpenReport report;
  auto store = open_workspace_store(path, key_of(test::kRawKey), ladder, &report);
  ASSERT_TRUE(store) << store.error().describe();
  EXPECT_EQ(report.upgrade_steps_applied, 12u);
  ASSERT_TRUE(report.recovery_backup);
  auto parsed = parse_recovery_backup_name("workspace.db", report.recovery_backup->filename().string());
  ASSERT_TRUE(parsed) << *report.recovery_backup;
  EXPECT_EQ(parsed->from, 260);
  EXPECT_EQ(parsed->to, 272);
  EXPECT_EQ(mode_of(*report.recovery_backup), 0600u);
  {
    auto conn = store->connection();
    ASSERT_TRUE(conn);
    expect_exact_current_schema(**conn);
    EXPECT_EQ(int_of(**conn, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  }
  with_connection(*report.recovery_backup, [](Connection& conn) { EXPECT_EQ(read_user_version(conn).value(), 260); });
  EXPECT_EQ(drift_calls, 0);

  // The upgraded file is current now: the next opening copies nothing.
  store = fail(StoreErrorKind::internal_error);
  auto before = names_in(dir.path());
  WorkspaceOpenReport again;
  auto reopened = open_workspace_store(path, key_of(test::kRawKey), ladder, &again);
  ASSERT_TRUE(reopened) << reopened.error().describe();
  EXPECT_FALSE(again.recovery_backup);
  reopened = fail(StoreErrorKind::internal_error);
  EXPECT_EQ(names_in(dir.path()), before);
}

TEST(WorkspaceOpen, TooManyXIdentitiesRefuseTheBackfillWithoutWriting) {
  TempDir dir;
  auto path = copy_current(dir);
  with_connection(path, [](Connection& conn) {
    exec_ok(conn,
            "INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES "
            "(1, 'twitter', 'me', 'X', 1);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250001) "
            "INSERT INTO source_identity(public_id, account_id, external_id, strength) "
            "SELECT 'p' || i, 1, 'handle-' || i, 'stable' FROM n;"
            "INSERT INTO identity_change_watch(id, token) VALUES ('default', 1);");
  });
  auto store = open_workspace_store(path, key_of(test::kRawKey), static_upgrade_ladder());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StoreErrorKind::record_limit);
  with_connection(path, [](Connection& conn) {
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM identifier"), 0);
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM identity_identifier"), 0);
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM identity_change_watch"), 1);
    // One fewer candidate is within the limit (the candidates need not
    // qualify: the limit counts what the selection finds).
    exec_ok(conn, "DELETE FROM source_identity WHERE public_id = 'p250001'");
    exec_ok(conn, "UPDATE source_identity SET external_id = 'user:77' WHERE public_id = 'p1'");
  });
  WorkspaceOpenReport report;
  store = open_workspace_store(path, key_of(test::kRawKey), static_upgrade_ladder(), &report);
  ASSERT_TRUE(store) << store.error().describe();
  EXPECT_EQ(report.twitter_addresses_backfilled, 1u);
}

// ---- interrupted creation and upgrades, the lock, file modes ----

// A plain engine connection keyed with the raw test key.
struct EngineDb {
  sqlite3* db = nullptr;
  explicit EngineDb(const fs::path& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_key(db, test::kRawKey.data(), static_cast<int>(test::kRawKey.size())), SQLITE_OK);
  }
  ~EngineDb() { sqlite3_close_v2(db); }
  EngineDb(const EngineDb&) = delete;
  EngineDb& operator=(const EngineDb&) = delete;
  void exec(const std::string& sql) const {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": "
                                                                                     << (message ? message : "");
    sqlite3_free(message);
  }
};

// Copies the file and its rollback journal as they stand while `writer` is
// inside its transaction: what a crash at that moment leaves.
void copy_mid_transaction(const fs::path& live, const fs::path& to) {
  fs::copy_file(live, to);
  fs::copy_file(with_suffix(live, "-journal"), with_suffix(to, "-journal"));
}

TEST(WorkspaceOpen, AFileLeftMidWriteIsRolledBackAndOpens) {
  struct LeftCase {
    std::string name;
    std::function<void(const TempDir& scratch, const fs::path& to)> make;
    std::int64_t accounts_after;  // accounts after the opening, -1: a new workspace
  };
  const std::vector<LeftCase> cases = {
      {"an interrupted first creation",
       [](const TempDir& scratch, const fs::path& to) {
         auto live = scratch.file("creating.db");
         EngineDb writer(live);
         writer.exec("PRAGMA cache_size = 2");
         writer.exec("BEGIN IMMEDIATE");
         for (int i = 0; i < 150; ++i) {
           writer.exec("CREATE TABLE half_made_" + std::to_string(i) + "(id INTEGER PRIMARY KEY, body TEXT)");
         }
         copy_mid_transaction(live, to);
         writer.exec("ROLLBACK");
       },
       -1},
      {"a current workspace whose writer died",
       [](const TempDir& scratch, const fs::path& to) {
         auto current = copy_current(scratch, "current.db");
         {
           EngineDb setup(current);
           setup.exec("PRAGMA journal_mode = DELETE");
           setup.exec("INSERT INTO source_account(id, platform, external_id, owner_label, created_at) "
                      "VALUES (1, 'twitter', 'kept', 'X', 1)");
         }
         EngineDb writer(current);
         writer.exec("PRAGMA cache_size = 2");
         writer.exec("BEGIN IMMEDIATE");
         writer.exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                     "INSERT INTO source_account(id, platform, external_id, owner_label, created_at) "
                     "SELECT i, 'twitter', hex(randomblob(500)), 'X', 1 FROM n");
         copy_mid_transaction(current, to);
         writer.exec("ROLLBACK");
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    TempDir dir;
    auto path = dir.file("workspace.db");
    c.make(scratch, path);
    ASSERT_TRUE(fs::exists(with_suffix(path, "-journal")));
    auto store = open_and_expect_current(path);
    ASSERT_TRUE(store);
    auto conn = store->connection();
    ASSERT_TRUE(conn);
    if (c.accounts_after >= 0) {
      EXPECT_EQ(int_of(**conn, "SELECT COUNT(*) FROM source_account"), c.accounts_after);
    }
    EXPECT_FALSE(fs::exists(with_suffix(path, "-journal")));
  }
}

// Runs the opening of `path` in a child process and kills it (SIGKILL) after
// `delay`, or lets it finish when it is faster.
void open_in_child_killed_after(const fs::path& path, std::chrono::microseconds delay) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = open_workspace_store(path, key_of(test::kRawKey), static_upgrade_ladder());
    ::_exit(store ? 0 : 3);
  }
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that finished first must have succeeded.
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// How long one opening of a copy of `path` takes here, so the kills land
// across the whole of it.
std::chrono::microseconds opening_time(const fs::path& path) {
  TempDir dir;
  auto copy = dir.file("workspace.db");
  if (fs::exists(path)) fs::copy_file(path, copy);
  auto start = std::chrono::steady_clock::now();
  auto store = open_workspace_store(copy, key_of(test::kRawKey), static_upgrade_ladder());
  EXPECT_TRUE(store) << store.error().describe();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Complete recovery copies beside the workspace; with `settled`, also that
// nothing half-made is left.
int recovery_copies(const fs::path& dir, bool settled) {
  int backups = 0;
  for (const auto& name : names_in(dir)) {
    if (parse_recovery_backup_name("workspace.db", name)) ++backups;
    if (!settled) continue;
    EXPECT_FALSE(is_partial_recovery_backup_name("workspace.db", name)) << name;
    EXPECT_EQ(name.find(".creating-"), std::string::npos) << name;
  }
  return backups;
}

TEST(WorkspaceOpen, KillsDuringCreationNeverLockTheOwnerOut) {
  TempDir dir;
  auto path = dir.file("workspace.db");
  const auto full = opening_time(path);
  constexpr int kKills = 6;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE(i);
    open_in_child_killed_after(path, full * i / (kKills - 2));
  }
  EXPECT_TRUE(open_and_expect_current(path));
  EXPECT_EQ(recovery_copies(dir.path(), true), 0);
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(WorkspaceOpen, KillsDuringAnUpgradeFrom251KeepEveryRowAndOneCopy) {
  TempDir fixture;
  auto v251 = fixture.file("v251.db");
  with_connection(v251, [](Connection& conn) {
    auto made = initialize_empty_workspace(conn, 251);
    ASSERT_TRUE(made) << made.error().describe();
    exec_ok(conn,
            "INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES "
            "(1, 'twitter', 'me', 'X', 1), (2, 'facebook', 'me', 'FB', 2)");
  });
  const auto full = opening_time(v251);
  TempDir dir;
  auto path = dir.file("workspace.db");
  fs::copy_file(v251, path);
  constexpr int kKills = 6;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE(i);
    open_in_child_killed_after(path, full * i / (kKills - 2));
    // The copy of an attempt killed before it could settle may sit beside
    // the one kept from before: never more.
    EXPECT_LE(recovery_copies(dir.path(), false), 2);
  }
  auto store = open_and_expect_current(path);
  ASSERT_TRUE(store);
  auto conn = store->connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(int_of(**conn, "SELECT COUNT(*) FROM source_account WHERE (id, external_id) IN (VALUES (1, 'me'), (2, 'me'))"),
            2);
  // One copy: of 251, or of the step an interrupted attempt had committed
  // (each step commits on its own, and the newer copy replaces the older).
  EXPECT_EQ(recovery_copies(dir.path(), true), 1);
  for (const auto& name : names_in(dir.path())) {
    auto parsed = parse_recovery_backup_name("workspace.db", name);
    if (parsed) {
      EXPECT_GE(parsed->from, 251);
      EXPECT_LT(parsed->from, 272);
    }
  }
}

TEST(WorkspaceOpen, ASecondOpenerWaitsForCreationOrUpgradeThenAnswersBusy) {
  TempDir dir;
  auto path = dir.file("workspace.db");
  UpgradeLadder short_wait = static_upgrade_ladder();
  short_wait.lock_wait = std::chrono::milliseconds(50);
  {
    auto held = lock_workspace_file(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error().describe();
    EXPECT_EQ(mode_of(workspace_lock_file(path)), 0600u);
    auto second = open_workspace_store(path, key_of(test::kRawKey), short_wait);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, StoreErrorKind::busy);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"workspace.db.lock"});
    auto again = lock_workspace_file(path, std::chrono::milliseconds(0));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, StoreErrorKind::busy);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());  // the lock file goes with the lock

  // A holder that lets go within the wait: the waiter carries on.
  auto held = lock_workspace_file(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held->release();
  });
  auto store = open_workspace_store(path, key_of(test::kRawKey), static_upgrade_ladder());
  release.join();
  ASSERT_TRUE(store) << store.error().describe();
  store = fail(StoreErrorKind::internal_error);

  // An old file whose upgrade another opener holds: no copy is touched.
  TempDir old_dir;
  auto old_path = copy_260(old_dir);
  auto upgrading = lock_workspace_file(old_path, std::chrono::milliseconds(0));
  ASSERT_TRUE(upgrading);
  auto waiting = open_workspace_store(old_path, key_of(test::kRawKey), short_wait);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().kind, StoreErrorKind::busy);
  for (const auto& name : names_in(old_dir.path())) {
    EXPECT_EQ(name.find("recovery-backup"), std::string::npos) << name;
  }

  // A lock file someone planted as a link is refused, never followed.
  TempDir planted;
  write_file(planted.file("target"), "keep");
  fs::create_symlink(planted.file("target"), workspace_lock_file(planted.file("workspace.db")));
  auto refused = open_workspace_store(planted.file("workspace.db"), key_of(test::kRawKey), short_wait);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::io_error);
  EXPECT_EQ(read_file(planted.file("target")), "keep");
}

TEST(WorkspaceOpen, LooseModesAreTightenedAndForeignFilesRefused) {
  TempDir dir;
  auto path = copy_current(dir);
  {
    // Another connection keeps the log and its index in place.
    EngineDb other(path);
    other.exec("INSERT INTO source_account(id, platform, external_id, owner_label, created_at) "
               "VALUES (1, 'twitter', 'me', 'X', 1)");
    ASSERT_TRUE(fs::exists(with_suffix(path, "-wal")));
    for (const auto& file : {path, with_suffix(path, "-wal"), with_suffix(path, "-shm")}) {
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    auto store = open_workspace_store(path, key_of(test::kRawKey), static_upgrade_ladder());
    ASSERT_TRUE(store) << store.error().describe();
    for (const auto& file : {path, with_suffix(path, "-wal"), with_suffix(path, "-shm")}) {
      EXPECT_EQ(mode_of(file), 0600u) << file;
    }
  }
  for (const char* suffix : {"", "-wal"}) {
    SCOPED_TRACE(suffix);
    TempDir foreign_dir;
    auto foreign = copy_current(foreign_dir);
    if (*suffix != '\0') write_file(with_suffix(foreign, suffix), "");
    ASSERT_EQ(::chown(with_suffix(foreign, suffix).c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
    auto names = names_in(foreign_dir.path());
    auto store = open_workspace_store(foreign, key_of(test::kRawKey), static_upgrade_ladder());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, StoreErrorKind::io_error);
    EXPECT_EQ(names_in(foreign_dir.path()), names);
  }
}

TEST(ExistingStoreHandle, IsAReadOnlyProbeOfNonEmptyRegularFilesOnly) {
  TempDir dir;
  write_file(dir.file("empty.db"), "");
  fs::create_directory(dir.file("folder.db"));
  for (const char* name : {"missing.db", "empty.db", "folder.db"}) {
    auto handle = open_existing_store_handle(dir.file(name), key_of(test::kRawKey), kReadOnlyMaxIdle);
    ASSERT_FALSE(handle) << name;
    EXPECT_EQ(handle.error().kind, StoreErrorKind::invalid_selection);
    EXPECT_FALSE(handle.error().source);
  }
  small_file_at(dir.file("real.db"), 272);
  auto handle = open_existing_store_handle(dir.file("real.db"), key_of(test::kRawKey), 2);
  ASSERT_TRUE(handle) << handle.error().describe();
  EXPECT_TRUE(handle->read_only());
  EXPECT_EQ(handle->tracking_mode(), ChangeTrackingMode::untracked);
  EXPECT_EQ(handle->pool().max_idle(), 2u);
  auto conn = handle->connection();
  ASSERT_TRUE(conn);
  EXPECT_FALSE((*conn)->exec("INSERT INTO note(body) VALUES ('x')"));
}

TEST(StoreFileRegistry, OneStatePerFileWhileAnyHolderLives) {
  TempDir dir;
  fs::create_directory(dir.file("sub"));
  fs::create_directory_symlink(dir.file("sub"), dir.file("link"));
  auto a = store_file_registry(dir.path() / "sub" / "w.db");
  ASSERT_TRUE(a);
  for (const fs::path& spelling :
       {dir.path() / "link" / "w.db", dir.path() / "sub" / "." / "w.db", dir.path() / "sub" / ".." / "sub" / "w.db"}) {
    auto b = store_file_registry(spelling);
    ASSERT_TRUE(b) << spelling;
    EXPECT_EQ(a->get(), b->get()) << spelling;
  }
  auto other = store_file_registry(dir.path() / "sub" / "v.db");
  ASSERT_TRUE(other);
  EXPECT_NE(a->get(), other->get());

  // With every holder gone the next request gets a new state.
  (*a)->exclusive_import_claimed = true;
  a = fail(StoreErrorKind::internal_error);
  auto fresh = store_file_registry(dir.path() / "sub" / "w.db");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE((*fresh)->exclusive_import_claimed.load());

  auto missing_dir = store_file_registry(dir.path() / "absent" / "w.db");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind, StoreErrorKind::io_error);
  auto relative = store_file_registry_key("w.db");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, fs::current_path() / "w.db");
}

}  // namespace
}  // namespace velk::graph
