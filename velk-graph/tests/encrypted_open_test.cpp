#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/open_connection.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

using test::init_workspace;
using test::kPassphrase;
using test::make_store;
using velk::testing::TempDir;

std::string file_bytes(const std::filesystem::path& p) { return velk::testing::read_file(p); }

// Opens `path` with the plain engine and the given key text, runs `sql`
// and gives column 0 of its first row (or the engine error code).
std::variant<std::string, int> engine_query(const std::filesystem::path& path, std::string_view key,
                                            const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_key(db, key.data(), static_cast<int>(key.size()));
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  std::variant<std::string, int> out = rc;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      auto* t = sqlite3_column_text(stmt, 0);
      out = std::string(t ? reinterpret_cast<const char*>(t) : "");
    } else {
      out = rc;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return out;
}

TEST(EncryptedOpen, NewFileIsEncryptedPrivateAndKeyedByTheEngine) {
  TempDir dir;
  auto path = dir.file("workspace.db");
  auto store = make_store(path);
  init_workspace(store, "CREATE TABLE t(x TEXT); INSERT INTO t VALUES('hello');");

  auto bytes = file_bytes(path);
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The engine's own derivation from the passphrase reads what we wrote.
  EXPECT_EQ(std::get<std::string>(engine_query(path, kPassphrase, "SELECT x FROM t")), "hello");
}

TEST(EncryptedOpen, DerivedRawKeyEqualsTheEngineDerivation) {
  TempDir dir;
  auto path = dir.file("workspace.db");
  // Created by the engine from the passphrase (plain engine, no store code).
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_key(db, kPassphrase, static_cast<int>(strlen(kPassphrase))), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES('engine')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto salt = read_file_salt(path);
  ASSERT_TRUE(salt);
  auto raw = derive_raw_key(kPassphrase, *salt);
  ASSERT_TRUE(raw);
  auto form = raw_key_form(*raw);
  ASSERT_EQ(form.size(), 67u);
  // Our raw key opens the engine's file...
  EXPECT_EQ(std::get<std::string>(engine_query(path, form.view(), "SELECT x FROM t")), "engine");
  // ...and a store keyed by that raw text (used as is) opens it too.
  auto raw_store = make_store(path, std::string(form.view()));
  auto conn = raw_store.connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  EXPECT_EQ((*conn)->query_text("SELECT x FROM t").value(), "engine");
}

TEST(EncryptedOpen, KeyIsDerivedOncePerSalt) {
  TempDir dir;
  auto path = dir.file("workspace.db");
  auto config = test::config_for(path);
  config.max_idle = 0;  // every checkout opens a new engine connection
  auto store = Store::build(std::move(config));
  init_workspace(store);
  for (int i = 0; i < 4; ++i) {
    auto conn = store.connection();
    ASSERT_TRUE(conn) << conn.error().describe();
  }
  EXPECT_EQ(store.key_record().cache.derivations(), 1u);
  EXPECT_EQ(store.key_record().cache.size(), 1u);
}

TEST(EncryptedOpen, StaleCachedKeyIsDroppedAndOpeningStillSucceeds) {
  TempDir dir;
  auto path = dir.file("workspace.db");
  auto store = make_store(path);
  init_workspace(store, "CREATE TABLE t(x)");
  auto salt = read_file_salt(path);
  ASSERT_TRUE(salt);
  // A fresh store whose cache holds a wrong raw key for this salt.
  auto config = test::config_for(path);
  config.max_idle = 0;
  auto other = Store::build(std::move(config));
  ASSERT_TRUE(other.key_record().cache.get_or_derive(*salt, "not the passphrase"));
  auto conn = other.connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM t").value(), 0);
  EXPECT_EQ(other.key_record().cache.size(), 0u);
}

TEST(EncryptedOpen, BadInputAnswersItsCodeAndLeavesFilesAlone) {
  TempDir dir;
  auto good = dir.file("workspace.db");
  init_workspace(make_store(good), "CREATE TABLE t(x)");
  auto plaintext = dir.file("plain.db");
  {
    sqlite3* db = nullptr;
    sqlite3_open(plaintext.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE p(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto garbage = dir.file("garbage.db");
  velk::testing::write_file(garbage, std::string(4096, '\x5a'));

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string key;
    StoreErrorKind kind;
  };
  const Case cases[] = {
      {"wrong passphrase", good, "wrong", StoreErrorKind::database_key_error},
      {"empty key", good, "", StoreErrorKind::database_key_error},
      {"key with a zero byte", good, std::string("ab\0cd", 5), StoreErrorKind::database_key_error},
      {"plaintext database", plaintext, kPassphrase, StoreErrorKind::database_key_error},
      {"not a database", garbage, kPassphrase, StoreErrorKind::database_key_error},
      {"empty key, missing file", dir.file("missing.db"), "", StoreErrorKind::database_key_error},
  };
  for (const auto& c : cases) {
    bool existed = std::filesystem::exists(c.path);
    std::string before = existed ? file_bytes(c.path) : "";
    auto store = make_store(c.path, c.key);
    auto conn = store.connection();
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error().kind, c.kind) << c.name;
    EXPECT_EQ(std::filesystem::exists(c.path), existed) << c.name;
    if (existed) {
      EXPECT_EQ(file_bytes(c.path), before) << c.name;
    }
    // No key material in what the error says.
    if (!c.key.empty()) {
      EXPECT_EQ(conn.error().describe().find(c.key), std::string::npos) << c.name;
    }
  }
}

TEST(EncryptedOpen, ConnectionProfileAndFunctions) {
  TempDir dir;
  auto store = make_store(dir.file("workspace.db"));
  init_workspace(store);
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)->query_int64("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ((*conn)->query_int64("PRAGMA journal_size_limit").value(), 268435456);
  EXPECT_EQ((*conn)->query_int64("PRAGMA busy_timeout").value(), 10000);
  EXPECT_EQ((*conn)->query_int64("PRAGMA query_only").value(), 0);
  for (const char* name : {"quorve_relationship_strength", "quorve_relationship_strength_v2", "quorve_mail_name_tokens",
                           "quorve_agent_fts_excerpt", "quorve_linkedin_fingerprint", "quorve_affect_source_digest"}) {
    EXPECT_TRUE((*conn)->query_bool("SELECT EXISTS(SELECT 1 FROM pragma_function_list WHERE name = ?1)", name).value())
        << name;
  }
}

TEST(EncryptedOpen, ReadOnlyStoreRefusesWrites) {
  TempDir dir;
  auto path = dir.file("workspace.db");
  auto store = make_store(path);
  init_workspace(store, "CREATE TABLE t(x)");
  auto ro = open_readonly_store(store);
  ASSERT_TRUE(ro) << ro.error().describe();
  auto conn = ro->connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  EXPECT_EQ((*conn)->query_int64("PRAGMA query_only").value(), 1);
  EXPECT_EQ((*conn)->query_text("SELECT quorve_mail_name_tokens('A b')").value(), " a b");
  auto write = (*conn)->exec("INSERT INTO t VALUES(1)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, StoreErrorKind::database_error);
  ASSERT_TRUE(write.error().source);
  EXPECT_EQ(write.error().source->extended_code & 0xff, SQLITE_READONLY);

  // A read-only store on a missing file is refused (nothing is created).
  auto missing = test::config_for(dir.file("missing.db"));
  missing.read_only = true;
  auto missing_store = Store::build(std::move(missing));
  auto none = missing_store.connection();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, StoreErrorKind::database_error);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
  EXPECT_FALSE(open_readonly_store(missing_store));
}

TEST(EncryptedOpen, CapitalRawKeyIsUsedAsIs) {
  TempDir dir;
  auto path = dir.file("raw.db");
  std::string key = "X'" + std::string(64, 'A') + "'";
  init_workspace(make_store(path, key), "CREATE TABLE t(x)");
  auto store = make_store(path, key);
  auto conn = store.connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  EXPECT_EQ(store.key_record().cache.derivations(), 0u);
  auto wrong = make_store(path, "X'" + std::string(64, 'B') + "'").connection();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, StoreErrorKind::database_key_error);
}

class SnapshotOpen : public ::testing::Test {
 protected:
  void SetUp() override { copy = dir.file("snapshot.db"); adopt_copy(); }
  void adopt_copy() {
    auto source = dir.file("workspace.db");
    init_workspace(make_store(source), "CREATE TABLE t(x); INSERT INTO t VALUES(7);");
    {
      // Fold the log into the file so the copy holds everything.
      auto conn = make_store(source).connection();
      ASSERT_TRUE((*conn)->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;"));
    }
    std::filesystem::copy_file(source, copy);
    ::chmod(copy.c_str(), 0600);
    int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto adopted = OwnedSnapshot::adopt(fd, copy);
    ASSERT_TRUE(adopted);
    snapshot = *adopted;
  }
  Store snapshot_store() {
    auto config = test::config_for(dir.file("workspace.db"));
    config.snapshot = snapshot;
    config.read_only = true;
    return Store::build(std::move(config));
  }
  TempDir dir;
  std::filesystem::path copy;
  std::shared_ptr<OwnedSnapshot> snapshot;
};

TEST_F(SnapshotOpen, ReadsTheCopyAndKeepsItAlive) {
  auto store = snapshot_store();
  auto conn = store.connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  EXPECT_EQ((*conn)->query_int64("SELECT x FROM t").value(), 7);
  EXPECT_EQ((*conn)->query_int64("SELECT velk_owned_snapshot_lifetime()").value(), 0);
  // The engine connection holds a reference to the snapshot.
  EXPECT_GE(snapshot.use_count(), 3);
}

TEST_F(SnapshotOpen, ChangedCopyIsRefused) {
  auto store = snapshot_store();
  ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);
  auto conn = store.connection();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, StoreErrorKind::invalid_selection);
  ASSERT_EQ(::chmod(copy.c_str(), 0600), 0);
  // The mode change also changed the status-change time: still refused.
  EXPECT_FALSE(store.connection());
  snapshot->permit_changes(true);
  EXPECT_TRUE(store.connection());
  snapshot->close();
  EXPECT_FALSE(store.connection());
}

class SnapshotName : public SnapshotOpen {
 protected:
  void SetUp() override {}
};

TEST_F(SnapshotName, OnlyAPathThatIsTextIsOpened) {
  struct Case {
    const char* name;
    bool opens;
  };
  for (const Case c : {Case{"snap\xc3\xa9.db", true}, Case{"snap\xff.db", false}, Case{"snap\xc3.db", false},
                       Case{"snap\xed\xa0\x80.db", false}}) {
    SCOPED_TRACE(c.name);
    copy = dir.file(c.name);
    adopt_copy();
    auto store = snapshot_store();
    auto conn = store.connection();
    if (c.opens) {
      ASSERT_TRUE(conn) << conn.error().describe();
      EXPECT_EQ((*conn)->query_int64("SELECT x FROM t").value(), 7);
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().kind, StoreErrorKind::invalid_selection);
    }
    conn = fail(StoreErrorKind::invalid_selection);
    snapshot.reset();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::filesystem::remove(dir.file(std::string("workspace.db") + suffix));
    }
    std::filesystem::remove(copy);
  }
}

}  // namespace
}  // namespace velk::graph
