// Opening backup snapshots: the read-only snapshot connection, the probe of
// schema and consistency, and the upgrade of an older snapshot on a temporary
// copy that lives exactly as long as its handle.
#include "velk-graph/src/storage/backup_snapshot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/tests/support/query_rows.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempDir;

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(directory)) out.insert(entry.path().filename().string());
  return out;
}

std::string code_of(const StoreError& error) { return std::string(error.code()); }
template <class T>
std::string code_of(const StoreResult<T>& result) {
  return result ? "ok" : code_of(result.error());
}

KeyRecord& test_key() {
  static KeyRecord key{SecretString(test::kRawKey)};
  return key;
}

// A new encrypted file keyed with the test key, open for writing.
Connection create_keyed_file(const fs::path& path) {
  EXPECT_TRUE(create_private_file(path));
  auto conn = open_keyed_file(path, test_key(), false);
  EXPECT_TRUE(conn) << conn.error().describe();
  return std::move(*conn);
}

Connection open_for_writing(const fs::path& path) {
  auto conn = open_keyed_file(path, test_key(), false);
  EXPECT_TRUE(conn) << conn.error().describe();
  return std::move(*conn);
}

// Workspace files at a schema version, each built once per test process and
// copied for every test that needs one.
const fs::path& workspace_template(std::int64_t version) {
  static TempDir dir;
  static std::map<std::int64_t, fs::path> built;
  auto it = built.find(version);
  if (it != built.end()) return it->second;
  fs::path path = dir.file("v" + std::to_string(version) + ".db");
  {
    Connection conn = create_keyed_file(path);
    auto created = initialize_empty_workspace(conn, version);
    EXPECT_TRUE(created) << created.error().describe();
  }
  {
    // A backup snapshot is a single file, out of write-ahead-log mode.
    Connection conn = open_for_writing(path);
    auto single_file = checkpoint_and_leave_wal(conn);
    EXPECT_TRUE(single_file) << single_file.error().describe();
  }
  return built.emplace(version, path).first->second;
}

fs::path copy_workspace(std::int64_t version, const fs::path& to) {
  fs::copy_file(workspace_template(version), to);
  return to;
}

// The reference schema built once; every probe gets a plain copy of it.
StoreResult<Connection> cached_reference() {
  static Connection reference = [] {
    auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c);
    EXPECT_TRUE(initialize_empty_workspace(*c, kCurrentSchemaVersion));
    return std::move(*c);
  }();
  auto copy = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!copy) return copy;
  sqlite3_backup* backup = sqlite3_backup_init(copy->handle(), "main", reference.handle(), "main");
  if (backup == nullptr) return fail(StoreErrorKind::internal_error);
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return fail(StoreErrorKind::internal_error);
  return copy;
}

void expect_read_only(Connection& conn) {
  EXPECT_EQ(conn.query_int64("PRAGMA query_only").value(), 1);
  EXPECT_EQ(conn.query_int64("PRAGMA trusted_schema").value(), 0);
  EXPECT_EQ(sqlite3_db_readonly(conn.handle(), "main"), 1);
  EXPECT_FALSE(conn.exec("CREATE TABLE scratch(a)"));
  EXPECT_FALSE(conn.exec("PRAGMA query_only = OFF; DELETE FROM person"));
}

// ---- open_snapshot_file ----

TEST(OpenSnapshotFile, OpensOnlyARegularFileNamedDirectly) {
  TempDir dir;
  fs::path snapshot = dir.file("snap.db");
  {
    Connection conn = create_keyed_file(snapshot);
    ASSERT_TRUE(conn.exec("CREATE TABLE person(id INTEGER PRIMARY KEY); INSERT INTO person VALUES(1)"));
  }
  fs::create_directory(dir.file("real"));
  fs::copy_file(snapshot, dir.file("real") / "snap.db");
  fs::create_directory_symlink(dir.file("real"), dir.file("linked_dir"));
  fs::create_symlink(snapshot, dir.file("link.db"));
  fs::create_directory(dir.file("folder.db"));

  struct Case {
    const char* what;
    fs::path path;
    const char* code;
  };
  const Case cases[] = {
      {"regular file", snapshot, "ok"},
      {"regular file behind a linked directory", dir.file("linked_dir") / "snap.db", "ok"},
      {"link as the last component", dir.file("link.db"), "invalid_selection"},
      {"directory", dir.file("folder.db"), "invalid_selection"},
      {"no file name", dir.path() / "real" / "", "invalid_selection"},
      {"missing file", dir.file("absent.db"), "io_error"},
      {"missing directory", dir.file("absent") / "snap.db", "io_error"},
  };
  for (const auto& c : cases) {
    auto opened = open_snapshot_file(c.path, test_key());
    EXPECT_EQ(code_of(opened), c.code) << c.what;
    if (opened) {
      EXPECT_EQ(opened->query_int64("SELECT COUNT(*) FROM person").value(), 1) << c.what;
      expect_read_only(*opened);
    }
  }

  KeyRecord wrong{SecretString("x'" + std::string(64, '8') + "'")};
  EXPECT_EQ(code_of(open_snapshot_file(snapshot, wrong)), "database_key_error");
  KeyRecord passphrase{SecretString("not the key")};
  EXPECT_EQ(code_of(open_snapshot_file(snapshot, passphrase)), "database_key_error");
}

TEST(OpenSnapshotFile, ValuesLongerThan64MiBCannotBeRead) {
  TempDir dir;
  fs::path snapshot = dir.file("snap.db");
  {
    Connection conn = create_keyed_file(snapshot);
    ASSERT_TRUE(conn.exec("CREATE TABLE person(id INTEGER PRIMARY KEY, note BLOB);"
                          "INSERT INTO person VALUES(1, zeroblob(67108864)), (2, zeroblob(67108865))"));
  }
  auto opened = open_snapshot_file(snapshot, test_key());
  ASSERT_TRUE(opened) << opened.error().describe();
  auto at_limit = opened->query_row("SELECT note FROM person WHERE id=1");
  ASSERT_TRUE(at_limit) << at_limit.error().describe();
  EXPECT_EQ(at_limit->column_blob(0).size(), 67108864u);
  EXPECT_EQ(opened->query_int64("SELECT length(note) FROM person WHERE id=2").value(), 67108865);
  auto too_long = opened->query_row("SELECT note FROM person WHERE id=2");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, StoreErrorKind::database_error);
}

// ---- probe_store_schema ----

// Runs `body` with trigger `name` lifted, as a hand-crafted file would hold
// rows its triggers never let in.
void without_trigger(Connection& conn, const std::string& name, const std::string& body) {
  auto sql = conn.query_text("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?1", name);
  ASSERT_TRUE(sql && *sql) << name;
  ASSERT_TRUE(conn.exec("DROP TRIGGER " + quote_identifier(name)));
  ASSERT_TRUE(conn.exec(body)) << body;
  ASSERT_TRUE(conn.exec(**sql));
}

constexpr const char* kManualCard =
    "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'manual','m','Me',0);"
    "INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner) VALUES(10,'card-10',1,'c10',0);"
    "INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner) VALUES(11,'card-11',1,'c11',1);";

TEST(ProbeStoreSchema, AcceptsASoundSnapshotAndReportsEachBrokenRule) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(Connection&)> damage;
    const char* code;
  };
  const std::string oversized = "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) "
                                "VALUES(2,'telegram','t',substr(hex(zeroblob(8388609)),2),0)";
  const Case cases[] = {
      {"untouched", [](Connection&) {}, "ok"},
      {"without the claim-run index", [](Connection& c) { ASSERT_TRUE(c.exec("DROP INDEX intelligence_claim_run")); },
       "ok"},
      {"other version", [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA user_version = 271")); },
       "workspace_recovery_unsupported"},
      {"extra index", [](Connection& c) { ASSERT_TRUE(c.exec("CREATE INDEX stray ON person(updated_at)")); },
       "workspace_recovery_unsupported"},
      {"oversized value", [&](Connection& c) { ASSERT_TRUE(c.exec(oversized)); }, "record_limit"},
      {"broken foreign key",
       [](Connection& c) {
         ASSERT_TRUE(c.exec("INSERT INTO source_identity(id,public_id,account_id,external_id) "
                            "VALUES(5,'p',99,'e')"));
       },
       "schema_error"},
      {"invite link left in the backup",
       [](Connection& c) {
         ASSERT_TRUE(c.exec("INSERT INTO circle_invite_binding(account_id,device_id,workspace_generation,invite_id,"
                            "origin,variant,lang,invite_url,created_at) "
                            "VALUES('a','d','g','i','manual','warm','en','https://invite.test/x',0)"));
       },
       "schema_error"},
      {"peer link anchored on the owner's card",
       [](Connection& c) {
         ASSERT_TRUE(c.exec(kManualCard));
         ASSERT_TRUE(c.exec("INSERT INTO mesh_peer_person_link(account_id,device_id,workspace_generation,"
                            "peer_account_id,person_anchor,confirmed_at) VALUES('a','d','g','peer',11,0)"));
       },
       "schema_error"},
      {"label answer through an exposure, not from labeling",
       [](Connection& c) {
         ASSERT_TRUE(c.exec(kManualCard));
         ASSERT_TRUE(c.exec("INSERT INTO labeling_exposure(id,card_identity_id,shown_at,session_id,stratum,cell,"
                            "inclusion_probability,queue_version) "
                            "VALUES(1,10,5,'s','priority','direct:manual:recent',1,'proportional-srswor.v1')"));
         without_trigger(c, "owner_label_event_exposure",
                         "INSERT INTO owner_label_event(id,public_id,card_identity_id,axis,value,op,origin,created_at,"
                         "labeling_exposure_id) VALUES(1,'l1',10,'closeness','close','set','owner',6,1)");
       },
       "invalid_selection"},
  };
  for (const auto& c : cases) {
    fs::path snapshot = dir.file(std::string(c.what) + ".db");
    copy_workspace(kCurrentSchemaVersion, snapshot);
    {
      Connection conn = open_for_writing(snapshot);
      c.damage(conn);
    }
    auto probed = probe_store_schema(snapshot, test_key(), cached_reference, kCurrentSchemaVersion, {});
    EXPECT_EQ(code_of(probed), c.code) << c.what << (probed ? "" : ": " + probed.error().describe());
    if (probed) {
      EXPECT_GT(probed->tables.size(), 400u);
      expect_read_only(probed->connection);
    }
  }
}

TEST(ProbeStoreSchema, CallbackCanCancelTheChecks) {
  TempDir dir;
  fs::path snapshot = copy_workspace(kCurrentSchemaVersion, dir.file("snap.db"));
  int calls = 0;
  SnapshotProgress cancel_soon = [&](std::optional<int> per_mille) {
    EXPECT_FALSE(per_mille.has_value());
    return ++calls == 3;
  };
  auto probed = probe_store_schema(snapshot, test_key(), cached_reference, kCurrentSchemaVersion, cancel_soon);
  EXPECT_EQ(code_of(probed), "cancelled");
  EXPECT_EQ(calls, 3);
}

// ---- open_snapshot_for_restore ----

TEST(OpenSnapshotForRestore, CurrentSnapshotIsProbedInPlace) {
  TempDir dir;
  fs::path snapshot = copy_workspace(kCurrentSchemaVersion, dir.file("snap.db"));
  const std::string before = velk::testing::read_file(snapshot);
  {
    int checks = 0;
    SnapshotProgress progress = [&](std::optional<int> per_mille) {
      EXPECT_FALSE(per_mille.has_value());  // no copy, so no per-mille figures
      ++checks;
      return false;
    };
    auto handle = open_snapshot_for_restore(snapshot, test_key(), progress);
    ASSERT_TRUE(handle) << handle.error().describe();
    EXPECT_GT(checks, 0);
    // The callback belongs to the opening only: reads through the handle
    // never call it.
    const int after_opening = checks;
    EXPECT_GT(handle->connection().query_int64("SELECT COUNT(*) FROM pragma_table_list a, pragma_table_list b").value(),
              0);
    EXPECT_EQ(checks, after_opening);
    EXPECT_FALSE(handle->upgraded_copy());
    EXPECT_EQ(handle->original_version(), kCurrentSchemaVersion);
    EXPECT_GT(handle->tables().size(), 400u);
    expect_read_only(handle->connection());
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"snap.db"});
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"snap.db"});
  EXPECT_TRUE(velk::testing::read_file(snapshot) == before);
}

TEST(OpenSnapshotForRestore, OlderSnapshotIsUpgradedOnACopyThatGoesWithTheHandle) {
  TempDir dir;
  fs::path snapshot = copy_workspace(260, dir.file("snap.db"));
  const std::string before = velk::testing::read_file(snapshot);
  std::vector<int> reported;
  SnapshotProgress progress = [&](std::optional<int> per_mille) {
    if (per_mille) reported.push_back(*per_mille);
    return false;
  };
  auto handle = open_snapshot_for_restore(snapshot, test_key(), progress);
  ASSERT_TRUE(handle) << handle.error().describe();
  EXPECT_EQ(handle->original_version(), 260);
  EXPECT_EQ(read_user_version(handle->connection()).value(), kCurrentSchemaVersion);
  expect_read_only(handle->connection());
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 1000);

  auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  names.erase("snap.db");
  ASSERT_EQ(names.size(), 1u);
  const std::string copy_name = *names.begin();
  EXPECT_TRUE(std::regex_match(copy_name, std::regex(R"(snap\.db\.upgrade-[0-9a-f]{32}\.db)"))) << copy_name;
  ASSERT_TRUE(handle->upgraded_copy());
  EXPECT_EQ(handle->upgraded_copy()->filename(), copy_name);
  EXPECT_EQ(fs::status(dir.file(copy_name)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The copy follows the handle when it moves and goes when it is dropped.
  UpgradedSnapshot moved = std::move(*handle);
  handle = fail(StoreErrorKind::internal_error);
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
  EXPECT_EQ(moved.connection().query_int64("SELECT COUNT(*) FROM person").value(), 0);
  { UpgradedSnapshot dropped = std::move(moved); }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"snap.db"});
  EXPECT_TRUE(velk::testing::read_file(snapshot) == before);
}

TEST(OpenSnapshotForRestore, RefusalsLeaveNothingBehind) {
  TempDir dir;
  struct Case {
    const char* what;
    std::int64_t template_version;
    std::int64_t stamped_version;  // 0 keeps the template's
    bool cancel;
    const char* code;
  };
  const Case cases[] = {
      {"version 250", kCurrentSchemaVersion, 250, false, "workspace_recovery_unsupported"},
      {"version 273", kCurrentSchemaVersion, 273, false, "workspace_recovery_unsupported"},
      {"older version with another schema", kCurrentSchemaVersion, 265, false, "workspace_migration_failed"},
      {"cancelled during the copy", 260, 0, true, "cancelled"},
  };
  for (const auto& c : cases) {
    TempDir case_dir;
    fs::path snapshot = copy_workspace(c.template_version, case_dir.file("snap.db"));
    if (c.stamped_version != 0) {
      Connection conn = open_for_writing(snapshot);
      ASSERT_TRUE(conn.exec("PRAGMA user_version = " + std::to_string(c.stamped_version)));
    }
    SnapshotProgress progress = [&](std::optional<int>) { return c.cancel; };
    auto handle = open_snapshot_for_restore(snapshot, test_key(), progress);
    EXPECT_EQ(code_of(handle), c.code) << c.what;
    EXPECT_EQ(names_in(case_dir.path()), std::set<std::string>{"snap.db"}) << c.what;
  }

  fs::path snapshot = copy_workspace(260, dir.file("snap.db"));
  KeyRecord wrong{SecretString("x'" + std::string(64, '8') + "'")};
  EXPECT_EQ(code_of(open_snapshot_for_restore(snapshot, wrong, {})), "database_key_error");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"snap.db"});
}

TEST(RemoveDatabaseFiles, RemovesTheFileAndItsCompanionsOnly) {
  TempDir dir;
  for (const char* name : {"a.db", "a.db-journal", "a.db-wal", "a.db-shm", "a.db-other", "b.db"}) {
    velk::testing::write_file(dir.file(name), "x");
  }
  remove_database_files(dir.file("a.db"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.db-other", "b.db"}));
  remove_database_files(dir.file("absent.db"));  // nothing to remove is no error
}

}  // namespace
}  // namespace velk::graph
