// The one keyed open and what its key proof reports: only a wrong key is a
// key error; every other failure keeps the kind that says what happened.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/open_connection.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/src/workspace/workspace_open.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;
using test::kPassphrase;
using velk::testing::TempDir;

// A plain engine connection keyed with the passphrase; closed when dropped.
struct EngineDb {
  sqlite3* db = nullptr;
  explicit EngineDb(const fs::path& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, flags, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_key(db, kPassphrase, static_cast<int>(std::strlen(kPassphrase))), SQLITE_OK);
  }
  ~EngineDb() { sqlite3_close_v2(db); }
  EngineDb(const EngineDb&) = delete;
  EngineDb& operator=(const EngineDb&) = delete;
  void exec(const std::string& sql) const {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }
};

// A keyed file whose schema spans many pages, in the given journal mode.
void make_database(const fs::path& path, const char* journal_mode = "DELETE") {
  EngineDb db(path);
  db.exec(std::string("PRAGMA journal_mode = ") + journal_mode);
  std::string sql = "BEGIN;";
  for (int i = 0; i < 200; ++i) {
    sql += "CREATE TABLE padding_table_number_" + std::to_string(i) + "(id INTEGER PRIMARY KEY, body TEXT);";
  }
  db.exec(sql + "COMMIT;");
}

// The file as a writer that died mid-transaction leaves it: the database with
// some pages written and its hot rollback journal.
void make_file_with_left_journal(const fs::path& path) {
  TempDir scratch;
  auto live = scratch.file("live.db");
  make_database(live);
  EngineDb writer(live);
  writer.exec("PRAGMA cache_size = 2");
  writer.exec("BEGIN");
  for (int i = 0; i < 200; ++i) {
    writer.exec("INSERT INTO padding_table_number_" + std::to_string(i) + "(body) VALUES (hex(randomblob(600)))");
  }
  fs::copy_file(live, path);
  fs::copy_file(with_suffix(live, "-journal"), with_suffix(path, "-journal"));
  writer.exec("ROLLBACK");
}

// Flips bytes in every page but the first (which holds the salt and proves
// the key): the key is right, the content behind it is damaged.
void damage_pages_after_the_first(const fs::path& path) {
  std::string bytes = velk::testing::read_file(path);
  ASSERT_GT(bytes.size(), 2 * 4096u);
  for (std::size_t page = 4096; page < bytes.size(); page += 4096) {
    for (std::size_t i = 100; i < 164; ++i) bytes[page + i] = static_cast<char>(bytes[page + i] ^ 0x5a);
  }
  velk::testing::write_file(path, bytes);
}

StoreResult<Connection> keyed_open(const fs::path& path, const std::string& key_text, int flags) {
  KeyRecord key{SecretString(key_text)};
  KeyedOpenOptions options;
  options.flags = flags;
  options.busy_timeout_ms = 100;
  return open_keyed_connection(path, key, options);
}

constexpr int kReadWrite = SQLITE_OPEN_READWRITE;
constexpr int kReadOnly = SQLITE_OPEN_READONLY;

struct ProofCase {
  std::string name;
  // Builds the fixture; what it returns is held while the file is opened.
  std::function<std::shared_ptr<void>(const fs::path&)> make;
  // Opens the file; nothing on success, else the failure's kind.
  std::function<std::optional<StoreErrorKind>(const fs::path&)> open;
  std::optional<StoreErrorKind> expected;
};

std::function<std::optional<StoreErrorKind>(const fs::path&)> with_key(std::string key, int flags) {
  return [key, flags](const fs::path& path) -> std::optional<StoreErrorKind> {
    auto conn = keyed_open(path, key, flags);
    if (conn) return std::nullopt;
    return conn.error().kind;
  };
}

std::optional<StoreErrorKind> workspace_open(const fs::path& path) {
  auto store = open_workspace_store(path, std::make_shared<KeyRecord>(SecretString(kPassphrase)),
                                    static_upgrade_ladder());
  if (store) return std::nullopt;
  return store.error().kind;
}

std::shared_ptr<void> nothing_held() { return nullptr; }

TEST(KeyProof, EachFailureSaysWhatHappenedAndOnlyAWrongKeyIsAKeyError) {
  const std::vector<ProofCase> cases = {
      {"the right key", [](const fs::path& p) { make_database(p); return nothing_held(); },
       with_key(kPassphrase, kReadWrite), std::nullopt},
      {"the right raw key text", [](const fs::path& p) { make_database(p); return nothing_held(); },
       [](const fs::path& p) -> std::optional<StoreErrorKind> {
         auto salt = read_file_salt(p);
         if (!salt) return StoreErrorKind::internal_error;
         auto raw = derive_raw_key(kPassphrase, *salt);
         auto conn = keyed_open(p, std::string(raw_key_form(*raw).view()), kReadOnly);
         return conn ? std::nullopt : std::optional(conn.error().kind);
       },
       std::nullopt},
      {"a wrong passphrase", [](const fs::path& p) { make_database(p); return nothing_held(); },
       with_key("not the passphrase", kReadWrite), StoreErrorKind::database_key_error},
      {"a wrong raw key", [](const fs::path& p) { make_database(p); return nothing_held(); },
       with_key("x'" + std::string(64, '3') + "'", kReadOnly), StoreErrorKind::database_key_error},
      {"a left journal a read-only connection cannot roll back (a read-only medium)",
       [](const fs::path& p) { make_file_with_left_journal(p); return nothing_held(); },
       with_key(kPassphrase, kReadOnly), StoreErrorKind::io_error},
      {"a write-ahead-log index that cannot be created",
       [](const fs::path& p) {
         make_database(p, "WAL");
         fs::create_symlink(p.parent_path() / "missing" / "index", with_suffix(p, "-shm"));
         return nothing_held();
       },
       with_key(kPassphrase, kReadWrite), StoreErrorKind::io_error},
      {"a truncated file",
       [](const fs::path& p) {
         make_database(p);
         fs::resize_file(p, 2 * 4096);
         return nothing_held();
       },
       with_key(kPassphrase, kReadOnly), StoreErrorKind::database_error},
      {"a corrupt page of the schema",
       [](const fs::path& p) {
         make_database(p);
         damage_pages_after_the_first(p);
         return nothing_held();
       },
       with_key(kPassphrase, kReadOnly), StoreErrorKind::database_error},
      {"a lock another connection holds",
       [](const fs::path& p) -> std::shared_ptr<void> {
         make_database(p);
         auto holder = std::make_shared<EngineDb>(p);
         holder->exec("BEGIN EXCLUSIVE");
         return holder;
       },
       with_key(kPassphrase, kReadWrite), StoreErrorKind::busy},
      {"a planted write-ahead-log link",
       [](const fs::path& p) {
         make_database(p, "WAL");
         velk::testing::write_file(p.parent_path() / "elsewhere", "not yours");
         fs::create_symlink(p.parent_path() / "elsewhere", with_suffix(p, "-wal"));
         return nothing_held();
       },
       workspace_open, StoreErrorKind::io_error},
      {"a file of another account",
       [](const fs::path& p) {
         make_database(p);
         EXPECT_EQ(::chown(p.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         return nothing_held();
       },
       workspace_open, StoreErrorKind::io_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.file("workspace.db");
    auto held = c.make(path);
    EXPECT_EQ(c.open(path), c.expected);
  }
}

TEST(KeyProof, EngineCodesMapToTheKindThatSaysWhatHappened) {
  const std::vector<std::pair<int, StoreErrorKind>> cases = {
      {SQLITE_NOTADB, StoreErrorKind::database_key_error},
      {SQLITE_BUSY, StoreErrorKind::busy},
      {SQLITE_BUSY_RECOVERY, StoreErrorKind::busy},
      {SQLITE_LOCKED, StoreErrorKind::busy},
      {SQLITE_BUSY_SNAPSHOT, StoreErrorKind::busy},
      {SQLITE_FULL, StoreErrorKind::insufficient_disk_space},
      {SQLITE_IOERR_SHORT_READ, StoreErrorKind::io_error},
      {SQLITE_READONLY_ROLLBACK, StoreErrorKind::io_error},
      {SQLITE_CANTOPEN, StoreErrorKind::io_error},
      {SQLITE_PERM, StoreErrorKind::io_error},
      {SQLITE_CORRUPT, StoreErrorKind::database_error},
      {SQLITE_NOMEM, StoreErrorKind::database_error},
  };
  for (const auto& [code, kind] : cases) {
    SCOPED_TRACE(code);
    auto mapped = key_proof_error(StoreError::from_engine(code, "engine message"));
    EXPECT_EQ(mapped.kind, kind);
    ASSERT_TRUE(mapped.source);
    EXPECT_EQ(mapped.source->extended_code, code);
  }
  // What did not come from the engine is left as it is.
  EXPECT_EQ(key_proof_error(StoreError::io(EIO, "read")).kind, StoreErrorKind::io_error);
  EXPECT_EQ(key_proof_error(StoreError::make(StoreErrorKind::cancelled)).kind, StoreErrorKind::cancelled);
}

TEST(KeyProof, ALockReleasedWithinTheBusyTimeOutIsWaitedFor) {
  TempDir dir;
  auto path = dir.file("workspace.db");
  make_database(path);
  auto holder = std::make_unique<EngineDb>(path);
  holder->exec("BEGIN EXCLUSIVE");
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder->exec("COMMIT");
  });
  // The pool's connection: the time-out is set before the key proof.
  KeyRecord key{SecretString(kPassphrase)};
  std::shared_ptr<OwnedSnapshot> no_snapshot;
  auto conn = open_encrypted_connection(OpenTarget{path, key, no_snapshot, false});
  release.join();
  EXPECT_TRUE(conn) << conn.error().describe();
}

}  // namespace
}  // namespace velk::graph
