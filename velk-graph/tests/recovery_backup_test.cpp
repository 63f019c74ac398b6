#include "velk-graph/src/storage/recovery_backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/tests/support/query_rows.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempDir;
using velk::testing::write_file;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr const char* kRowsQuery = "SELECT id, name, note FROM person ORDER BY id";

// The free-space answer the backup sees, and the directory it asked about.
std::optional<std::uint64_t> g_free_space;
fs::path g_probed_directory;
std::optional<std::uint64_t> stub_free_space(const fs::path& directory) {
  g_probed_directory = directory;
  return g_free_space;
}

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(directory)) out.insert(entry.path().filename().string());
  return out;
}

std::string error_code(const StoreStatus& status) { return status ? "ok" : std::string(status.error().code()); }
template <class T>
std::string error_code(const StoreResult<T>& result) {
  return result ? "ok" : std::string(result.error().code());
}

// A live workspace in write-ahead-log mode whose recent rows are still only
// in the log, with the store (and so its pooled connection) kept open, as it
// is while the workspace opening takes the backup.
struct LiveWorkspace {
  TempDir dir;
  fs::path path = dir.file("workspace.db");
  Store store;

  explicit LiveWorkspace(std::int64_t version, std::string key = test::kRawKey)
      : store(test::make_store(path, std::move(key))) {
    auto conn = store.connection();
    EXPECT_TRUE(conn) << conn.error().describe();
    if (!conn) return;
    EXPECT_TRUE((*conn)->exec("PRAGMA journal_mode=WAL"));
    EXPECT_TRUE((*conn)->exec(
        "CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
        "INSERT INTO person(id, name, note) SELECT i, 'person ' || i, hex(randomblob(64)) FROM n;"));
    set_version(version);
  }

  void set_version(std::int64_t version) {
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("PRAGMA user_version=" + std::to_string(version)));
  }

  std::string rows() {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    return conn ? test::query_rows(**conn, kRowsQuery) : "";
  }
};

class RecoveryBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_free_space.reset();
    g_probed_directory.clear();
  }
};

// ---- the backup itself ----

TEST_F(RecoveryBackupTest, CopyIsCompleteEncryptedPrivateAndInRollbackMode) {
  for (const std::string& key : {test::kRawKey, std::string(test::kPassphrase)}) {
    SCOPED_TRACE(key == test::kRawKey ? "raw key" : "passphrase");
    LiveWorkspace live(260, key);
    std::string live_rows = live.rows();
    ASSERT_GT(fs::file_size(live.path.string() + "-wal"), 0u) << "rows must still sit in the log";

    auto backup = take_recovery_backup(live.path, live.store.key_record(), 260, stub_free_space);
    ASSERT_TRUE(backup) << backup.error().describe();

    std::string name = backup->filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(workspace\.db\.recovery-backup-migration-260-272-[0-9a-f]{32}\.db)")))
        << name;
    EXPECT_EQ(backup->parent_path(), live.dir.path());
    EXPECT_EQ(g_probed_directory, live.dir.path());
    EXPECT_EQ(names_in(live.dir.path()),
              (std::set<std::string>{"workspace.db", "workspace.db-wal", "workspace.db-shm", name}));

    std::string head = velk::testing::read_file(*backup).substr(0, 16);
    EXPECT_NE(head, std::string(kPlainHeader, 16)) << "the copy must be encrypted";
    struct stat info {};
    ASSERT_EQ(::stat(backup->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    {
      // A key record of its own: the copy opens with the key, not with a cached raw key.
      KeyRecord fresh{SecretString(key)};
      auto copy = open_keyed_file(*backup, fresh, false);
      ASSERT_TRUE(copy) << copy.error().describe();
      EXPECT_EQ(copy->query_text("PRAGMA journal_mode").value(), "delete");
      EXPECT_EQ(read_user_version(*copy).value(), 260);
      EXPECT_EQ(test::query_rows(*copy, kRowsQuery), live_rows);
      EXPECT_TRUE(quick_check(*copy));
    }
    EXPECT_TRUE(require_no_wal_companions(*backup));
    EXPECT_EQ(live.rows(), live_rows) << "the live file is untouched";
  }
}

struct FailureCase {
  const char* name;
  std::int64_t file_version;
  std::int64_t live_version;  // what the caller says the live file is at
  bool wrong_key;
  std::optional<std::uint64_t> free_space;
  const char* code;
};

TEST_F(RecoveryBackupTest, FailuresLeaveNoCopyBehind) {
  const FailureCase cases[] = {
      {"copy newer than this build", 273, 273, false, std::nullopt, "workspace_recovery_unsupported"},
      {"copy older than the live file", 260, 261, false, std::nullopt, "workspace_recovery_unsupported"},
      {"wrong key", 260, 260, true, std::nullopt, "database_key_error"},
      {"400 MiB free for a small file", 260, 260, false, 400 * kMiB, "insufficient_disk_space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveWorkspace live(c.file_version);
    std::string live_rows = live.rows();
    auto before = names_in(live.dir.path());
    g_free_space = c.free_space;
    KeyRecord wrong{SecretString("x'" + std::string(64, '3') + "'")};
    KeyRecord& key = c.wrong_key ? wrong : live.store.key_record();

    auto backup = take_recovery_backup(live.path, key, c.live_version, stub_free_space);
    EXPECT_EQ(error_code(backup), c.code);
    EXPECT_EQ(names_in(live.dir.path()), before);
    EXPECT_EQ(live.rows(), live_rows);
  }
}

TEST_F(RecoveryBackupTest, DiskSpaceNeedIsDatabaseAndLogPlus512MiB) {
  struct Case {
    const char* name;
    std::int64_t free_offset;  // relative to the need; nothing: unknown
    bool unknown;
    const char* code;
  };
  const Case cases[] = {
      {"unknown free space does not stop the backup", 0, true, "ok"},
      {"exactly the need", 0, false, "ok"},
      {"one byte short", -1, false, "insufficient_disk_space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveWorkspace live(260);
    auto size = database_size_with_wal(live.path);
    ASSERT_TRUE(size);
    std::uint64_t need = *size + kRecoveryBackupHeadroomBytes;
    g_free_space = c.unknown ? std::nullopt : std::optional<std::uint64_t>(need + c.free_offset);
    auto backup = take_recovery_backup(live.path, live.store.key_record(), 260, stub_free_space);
    EXPECT_EQ(error_code(backup), c.code);
  }
}

// ---- leftovers and which backups are kept ----

TEST_F(RecoveryBackupTest, BackupSweepsPartialLeftoversOnly) {
  LiveWorkspace live(260);
  const fs::path& d = live.dir.path();
  const std::string id(32, 'a');
  const std::string prefix = "workspace.db.recovery-backup-migration-";
  const std::vector<std::string> swept = {
      prefix + "260-272-" + id + ".partial.db",
      prefix + "260-272-" + id + ".partial.db-wal",
      prefix + "260-272-" + id + ".partial.db-shm",
      prefix + "260-272-" + id + ".partial.db-journal",
      prefix + "255-272-" + std::string(32, 'C') + ".partial.db",
  };
  const std::vector<std::string> kept_files = {
      prefix + "260-272-" + std::string(31, 'a') + ".partial.db",  // id one digit short
      prefix + "260-272-" + id + ".partial.db-extra",
      prefix + "260-272-" + id + ".db",  // a complete backup
      "other.db.recovery-backup-migration-260-272-" + id + ".partial.db",
      "target",
  };
  for (const auto& n : swept) write_file(d / n, "x");
  for (const auto& n : kept_files) write_file(d / n, "x");
  const std::string as_directory = prefix + "261-272-" + id + ".partial.db";
  const std::string as_link = prefix + "262-272-" + id + ".partial.db";
  fs::create_directory(d / as_directory);
  fs::create_symlink(d / "target", d / as_link);

  auto backup = take_recovery_backup(live.path, live.store.key_record(), 260, stub_free_space);
  ASSERT_TRUE(backup) << backup.error().describe();

  auto names = names_in(d);
  for (const auto& n : swept) EXPECT_FALSE(names.contains(n)) << n;
  for (const auto& n : kept_files) EXPECT_TRUE(names.contains(n)) << n;
  EXPECT_TRUE(fs::is_directory(d / as_directory));
  EXPECT_TRUE(fs::is_symlink(d / as_link));
}

TEST_F(RecoveryBackupTest, OnlyTheNewestBackupSurvivesSuccessiveUpgrades) {
  LiveWorkspace live(255);
  auto first = take_recovery_backup(live.path, live.store.key_record(), 255, stub_free_space);
  ASSERT_TRUE(first) << first.error().describe();
  settle_recovery_backups(live.path, *first, 3);
  EXPECT_TRUE(fs::exists(*first));

  live.set_version(260);
  auto second = take_recovery_backup(live.path, live.store.key_record(), 260, stub_free_space);
  ASSERT_TRUE(second) << second.error().describe();
  const fs::path leftover = live.dir.file(
      "workspace.db.recovery-backup-migration-270-272-" + std::string(32, 'b') + ".partial.db-wal");
  write_file(leftover, "x");  // appears during the upgrade
  settle_recovery_backups(live.path, *second, 2);
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_TRUE(fs::exists(*second));
  EXPECT_FALSE(fs::exists(leftover));

  // An open that applies no step keeps no backup of its own.
  live.set_version(265);
  auto third = take_recovery_backup(live.path, live.store.key_record(), 265, stub_free_space);
  ASSERT_TRUE(third) << third.error().describe();
  settle_recovery_backups(live.path, *third, 0);
  EXPECT_FALSE(fs::exists(*third));
  EXPECT_TRUE(fs::exists(*second));
}

// The room the backup sees: a fixed budget less what the complete recovery
// backups beside the workspace take up, so copies left by earlier attempts
// eat into it as they would on a real disk.
std::uint64_t g_space_budget = 0;
fs::path g_budget_directory;
std::optional<std::uint64_t> space_less_backups(const fs::path&) {
  std::uint64_t used = 0;
  for (const auto& entry : fs::directory_iterator(g_budget_directory)) {
    if (parse_recovery_backup_name("workspace.db", entry.path().filename().string())) used += entry.file_size();
  }
  return used >= g_space_budget ? 0 : g_space_budget - used;
}

TEST_F(RecoveryBackupTest, CopiesLeftByInterruptedAttemptsShrinkToOnePerStartingVersion) {
  LiveWorkspace live(260);
  auto name = [](std::int64_t from, char digit) {
    return "workspace.db.recovery-backup-" + recovery_backup_middle(from, 272, std::string(32, digit)) + ".db";
  };
  // Three complete copies at 260 from attempts that died before the upgrade
  // (100 MiB each, sparse), the newest one in the middle of the name order,
  // and one at 255 from an earlier upgrade.
  constexpr std::uint64_t kCopySize = 100ull << 20;
  const std::vector<std::pair<std::string, int>> left = {{name(260, 'a'), 30}, {name(260, 'b'), 10},
                                                         {name(260, 'c'), 20}, {name(255, 'd'), 40}};
  for (const auto& [file, age_minutes] : left) {
    write_file(live.dir.file(file), "");
    fs::resize_file(live.dir.file(file), kCopySize);
    fs::last_write_time(live.dir.file(file), fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
  }
  auto size = database_size_with_wal(live.path);
  ASSERT_TRUE(size);
  // Room for the new copy next to two old ones, not next to four.
  g_budget_directory = live.dir.path();
  g_space_budget = *size + kRecoveryBackupHeadroomBytes + 2 * kCopySize + kCopySize / 2;

  auto backup = take_recovery_backup(live.path, live.store.key_record(), 260, space_less_backups);
  ASSERT_TRUE(backup) << backup.error().describe();
  auto names = names_in(live.dir.path());
  EXPECT_TRUE(names.contains(name(260, 'b')));  // the newest earlier copy
  EXPECT_FALSE(names.contains(name(260, 'a')));
  EXPECT_FALSE(names.contains(name(260, 'c')));
  EXPECT_TRUE(names.contains(name(255, 'd')));

  settle_recovery_backups(live.path, *backup, 2);
  std::set<std::string> backups;
  for (const auto& n : names_in(live.dir.path())) {
    if (parse_recovery_backup_name("workspace.db", n)) backups.insert(n);
  }
  EXPECT_EQ(backups, (std::set<std::string>{backup->filename().string()}));
}

TEST_F(RecoveryBackupTest, OlderBackupsAreThoseWithASmallerFromVersion) {
  TempDir dir;
  const fs::path ws = dir.file("workspace.db");
  auto name = [](std::int64_t from, char digit) {
    return "workspace.db.recovery-backup-" + recovery_backup_middle(from, 272, std::string(32, digit)) + ".db";
  };
  for (auto n : {name(250, 'a'), name(259, 'b'), name(260, 'c'), name(260, 'd'), name(261, 'e')}) {
    write_file(dir.file(n), "x");
  }
  write_file(dir.file("workspace.db.recovery-backup-" + recovery_backup_middle(100, 272, std::string(32, 'f')) +
                      ".partial.db"),
             "x");
  auto older = older_recovery_backups(ws, dir.file(name(260, 'c')));
  std::set<std::string> got;
  for (const auto& p : older) got.insert(p.filename().string());
  EXPECT_EQ(got, (std::set<std::string>{name(250, 'a'), name(259, 'b')}));

  EXPECT_TRUE(older_recovery_backups(ws, dir.file("workspace.db.bak")).empty());
  EXPECT_TRUE(older_recovery_backups(dir.file("missing/workspace.db"), dir.file(name(260, 'c'))).empty());
}

TEST(RecoveryBackupNames, RecognisesExactlyTheThreeFields) {
  const std::string id(32, 'a');
  const std::string upper(32, 'F');
  const std::string p = "workspace.db.recovery-backup-migration-";
  struct Case {
    std::string name;
    bool complete;
    bool partial;
    std::int64_t from = 0;
    std::int64_t to = 0;
  };
  const Case cases[] = {
      {p + "260-272-" + id + ".db", true, false, 260, 272},
      {p + "260-272-" + upper + ".db", true, false, 260, 272},
      {p + "+260-272-" + id + ".db", true, false, 260, 272},
      {p + "260-272-" + id + ".partial.db", false, true},
      {p + "260-272-" + id + ".partial.db-wal", false, true},
      {p + "260-272-" + id + ".partial.db-shm", false, true},
      {p + "260-272-" + id + ".partial.db-journal", false, true},
      {p + "260-272-" + id + ".db-wal", false, false},
      {p + "260-272-" + std::string(31, 'a') + ".db", false, false},
      {p + "260-272-" + std::string(33, 'a') + ".db", false, false},
      {p + "260-272-" + std::string(31, 'a') + "g.db", false, false},
      {p + "260-272-1-" + id + ".db", false, false},
      {p + "272-" + id + ".db", false, false},
      {p + "-1-272-" + id + ".db", false, false},
      {p + "x260-272-" + id + ".db", false, false},
      {p + "-272-" + id + ".db", false, false},
      {p + " 260-272-" + id + ".db", false, false},
      {p + "99999999999999999999-272-" + id + ".db", false, false},
      {"other.db.recovery-backup-migration-260-272-" + id + ".db", false, false},
      {"workspace.db.recovery-backup-260-272-" + id + ".db", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_recovery_backup_name("workspace.db", c.name);
    EXPECT_EQ(parsed.has_value(), c.complete);
    if (parsed) {
      EXPECT_EQ(parsed->from, c.from);
      EXPECT_EQ(parsed->to, c.to);
    }
    EXPECT_EQ(is_partial_recovery_backup_name("workspace.db", c.name), c.partial);
  }
}

TEST(RecoveryBackupNames, BuildersAndIdsRoundTrip) {
  auto id = new_recovery_backup_id();
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << *id;
  EXPECT_NE(*id, new_recovery_backup_id().value());

  fs::path ws = "/data/velk/workspace.db";
  auto middle = recovery_backup_middle(260, 272, *id);
  EXPECT_EQ(recovery_backup_sibling(ws, middle, false).string(),
            "/data/velk/workspace.db.recovery-backup-migration-260-272-" + *id + ".db");
  auto partial = recovery_backup_sibling(ws, middle, true);
  EXPECT_EQ(partial.string(), "/data/velk/workspace.db.recovery-backup-migration-260-272-" + *id + ".partial.db");
  EXPECT_TRUE(is_partial_recovery_backup_name("workspace.db", partial.filename().string()));
  auto parsed = parse_recovery_backup_name("workspace.db", recovery_backup_sibling(ws, middle, false).filename().string());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, *id);
}

// ---- the online copy ----

// An in-memory database of a few thousand pages.
Connection big_memory_database() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->exec(
      "CREATE TABLE b(x);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO b SELECT randomblob(3000) FROM n;"));
  return std::move(*conn);
}

Connection empty_memory_database() {
  return Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
}

TEST(CopyDatabase, ReportsRisingPerMilleEndingAtOneThousand) {
  Connection source = big_memory_database();
  Connection destination = empty_memory_database();
  std::vector<int> seen;
  std::atomic<bool> cancel{false};
  auto copied = copy_database(source, destination, [&](int p) { seen.push_back(p); return false; }, cancel);
  ASSERT_TRUE(copied) << copied.error().describe();
  ASSERT_GE(seen.size(), 3u) << "more than 1024 pages take several steps";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "no value twice";
  EXPECT_LT(seen.front(), 1000);
  EXPECT_EQ(seen.back(), 1000);
  EXPECT_EQ(destination.query_int64("SELECT COUNT(*) FROM b").value(), 3000);
}

TEST(CopyDatabase, CancelsBeforeOrBetweenSteps) {
  {
    Connection source = big_memory_database();
    Connection destination = empty_memory_database();
    std::atomic<bool> cancel{true};
    int calls = 0;
    auto copied = copy_database(source, destination, [&](int) { ++calls; return false; }, cancel);
    EXPECT_EQ(error_code(copied), "cancelled");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(destination.query_int64("SELECT COUNT(*) FROM sqlite_master").value(), 0);
  }
  {
    Connection source = big_memory_database();
    Connection destination = empty_memory_database();
    std::atomic<bool> cancel{false};
    int calls = 0;
    auto copied = copy_database(source, destination, [&](int) { ++calls; return true; }, cancel);
    EXPECT_EQ(error_code(copied), "cancelled");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cancel.load()) << "the sink's answer sets the flag";
  }
}

TEST(CopyDatabase, WaitsForALockedDestinationAndGivesUpWithBusy) {
  TempDir dir;
  const std::string dest_path = dir.file("dest.db").string();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  {
    // Released after a short while: the copy waits and then completes.
    Connection source = big_memory_database();
    Connection destination = Connection::open(dest_path, flags).value();
    Connection holder = Connection::open(dest_path, flags).value();
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE; CREATE TABLE held(x);"));
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      (void)holder.exec("ROLLBACK");
    });
    std::atomic<bool> cancel{false};
    auto copied = copy_database(source, destination, CopyProgressSink{}, cancel);
    release.join();
    ASSERT_TRUE(copied) << copied.error().describe();
    EXPECT_EQ(destination.query_int64("SELECT COUNT(*) FROM b").value(), 3000);
  }
  {
    // Never released: "busy" once the deadline passes without progress.
    Connection source = big_memory_database();
    Connection destination = Connection::open(dest_path, flags).value();
    Connection holder = Connection::open(dest_path, flags).value();
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE; DELETE FROM b;"));
    auto started = std::chrono::steady_clock::now();
    std::atomic<bool> cancel{false};
    auto copied = copy_database(source, destination, CopyProgressSink{}, cancel);
    EXPECT_EQ(error_code(copied), "busy");
    EXPECT_GE(std::chrono::steady_clock::now() - started, kCopyBusyDeadline - std::chrono::milliseconds(50));
    (void)holder.exec("ROLLBACK");
  }
}

TEST(CopyDatabase, WalSourceThatAnotherConnectionKeepsChangingIsCopiedAsOneState) {
  // The engine starts a copy again whenever another connection commits to
  // the source between two steps; a writer that never pauses must not keep
  // the copy going for ever, nor mix two states of the source.
  TempDir dir;
  const std::string source_path = dir.file("source.db").string();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  Connection source = Connection::open(source_path, flags).value();
  ASSERT_TRUE(source.exec(
      "PRAGMA journal_mode=WAL; CREATE TABLE b(x);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO b SELECT randomblob(3000) FROM n;"));
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    Connection other = Connection::open(source_path, flags).value();
    (void)other.set_busy_timeout_ms(1000);
    while (!stop.load()) {
      if (other.exec("INSERT INTO b VALUES (randomblob(10))")) commits.fetch_add(1);
    }
  });
  while (commits.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Connection destination = empty_memory_database();
  std::atomic<bool> cancel{false};
  std::vector<int> seen;
  auto copying = std::async(std::launch::async, [&] {
    return copy_database(source, destination, [&](int p) { seen.push_back(p); return false; }, cancel);
  });
  const bool ready = copying.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ready) cancel.store(true);  // ends a copy that would otherwise go on
  const int commits_during_copy = commits.load();
  stop.store(true);
  writer.join();
  auto copied = copying.get();
  ASSERT_TRUE(ready) << "the copy must end while the writer goes on";
  ASSERT_TRUE(copied) << copied.error().describe();
  EXPECT_GT(commits_during_copy, 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "never started again";
  EXPECT_EQ(destination.query_text("PRAGMA integrity_check").value(), std::optional<std::string>("ok"));
  EXPECT_GT(destination.query_int64("SELECT COUNT(*) FROM b").value(), 3000);
  // The source connection is left outside any transaction.
  EXPECT_TRUE(source.autocommit());
}

// ---- file primitives ----

TEST(RecoveryFilePrimitives, OpenKeyedFileRefusesWhatIsNotAnExistingDatabase) {
  LiveWorkspace live(272);
  const fs::path& d = live.dir.path();
  write_file(d / "empty.db", "");
  fs::create_directory(d / "folder.db");
  KeyRecord wrong{SecretString("x'" + std::string(64, '3') + "'")};
  struct Case {
    fs::path path;
    bool read_only;
    bool wrong_key;
    const char* code;
  };
  const Case cases[] = {
      {d / "missing.db", false, false, "invalid_selection"},
      {d / "folder.db", true, false, "invalid_selection"},
      {d / "empty.db", true, false, "invalid_selection"},
      {d / "empty.db", false, false, "ok"},
      {live.path, true, true, "database_key_error"},
      {live.path, true, false, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + (c.read_only ? " read-only" : " read-write"));
    auto conn = open_keyed_file(c.path, c.wrong_key ? wrong : live.store.key_record(), c.read_only);
    EXPECT_EQ(error_code(conn), c.code);
  }
  EXPECT_FALSE(fs::exists(d / "missing.db")) << "never creates";

  auto reader = open_keyed_file(live.path, live.store.key_record(), true);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->exec("CREATE TABLE x(a)")) << "read-only means read-only";
}

TEST(RecoveryFilePrimitives, CheckpointReportsBusyWhileAReaderHoldsTheLog) {
  LiveWorkspace live(272);
  auto conn = open_keyed_file(live.path, live.store.key_record(), false);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->set_busy_timeout_ms(0));
  auto reader = open_keyed_file(live.path, live.store.key_record(), true);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN; SELECT COUNT(*) FROM person;"));
  EXPECT_EQ(error_code(checkpoint_and_leave_wal(*conn)), "busy");
  EXPECT_EQ(conn->query_text("PRAGMA journal_mode").value(), "wal") << "the mode stays when the log is held";
}

TEST(RecoveryFilePrimitives, CheckpointLeavesWalForTheRollbackJournal) {
  TempDir dir;
  const fs::path path = dir.file("copy.db");
  {
    Store store = test::make_store(path, test::kRawKey);
    test::init_workspace(store, "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
  }  // closed; the file still says write-ahead log
  KeyRecord key{SecretString(test::kRawKey)};
  {
    auto conn = open_keyed_file(path, key, false);
    ASSERT_TRUE(conn);
    ASSERT_EQ(conn->query_text("PRAGMA journal_mode").value(), "wal");
    EXPECT_TRUE(checkpoint_and_leave_wal(*conn));
  }
  EXPECT_TRUE(require_no_wal_companions(path));
  auto again = open_keyed_file(path, key, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->query_text("PRAGMA journal_mode").value(), "delete");
  EXPECT_EQ(again->query_int64("SELECT a FROM t").value(), 1);
}

TEST(RecoveryFilePrimitives, CompanionsAndSizes) {
  TempDir dir;
  const fs::path db = dir.file("a.db");
  write_file(db, std::string(100, 'x'));
  EXPECT_EQ(database_size_with_wal(db).value(), 100u);
  EXPECT_EQ(error_code(database_size_with_wal(dir.file("missing.db"))), "io_error");

  EXPECT_TRUE(require_no_wal_companions(db));
  write_file(dir.file("a.db-journal"), "j");
  EXPECT_TRUE(require_no_wal_companions(db)) << "a rollback journal is no log";
  for (const char* suffix : {"-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    write_file(dir.file(std::string("a.db") + suffix), std::string(23, 'w'));
    EXPECT_EQ(error_code(require_no_wal_companions(db)), "busy");
    if (std::string(suffix) == "-wal") {
      EXPECT_EQ(database_size_with_wal(db).value(), 123u);
    }
    remove_wal_companions(db);
  }
  EXPECT_TRUE(require_no_wal_companions(db));
  EXPECT_TRUE(fs::exists(dir.file("a.db-journal")));
}

TEST(RecoveryFilePrimitives, PrivateFileIsExclusiveAndOwnerOnly) {
  TempDir dir;
  const fs::path path = dir.file("new.db");
  mode_t old_mask = ::umask(0);
  auto created = create_private_file(path);
  ::umask(old_mask);
  ASSERT_TRUE(created) << created.error().describe();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);

  write_file(path, "keep");
  EXPECT_EQ(error_code(create_private_file(path)), "io_error");
  EXPECT_EQ(velk::testing::read_file(path), "keep");
  fs::create_symlink(dir.file("elsewhere"), dir.file("link.db"));
  EXPECT_EQ(error_code(create_private_file(dir.file("link.db"))), "io_error");
  EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
}

TEST(RecoveryFilePrimitives, FlushesNeedSomethingToFlush) {
  TempDir dir;
  write_file(dir.file("a.db"), "x");
  EXPECT_TRUE(sync_file(dir.file("a.db")));
  EXPECT_TRUE(sync_parent_directory(dir.file("a.db")));
  EXPECT_EQ(error_code(sync_file(dir.file("missing.db"))), "io_error");
  EXPECT_EQ(error_code(sync_parent_directory(dir.file("missing/a.db"))), "io_error");
  auto rootless = sync_parent_directory("/");
  ASSERT_FALSE(rootless);
  EXPECT_EQ(rootless.error().kind, StoreErrorKind::io_error);
  EXPECT_FALSE(rootless.error().source.has_value());
}

TEST(RecoveryFilePrimitives, ConsistencyChecksAcceptOnlyOk) {
  TempDir dir;
  const std::string path = dir.file("plain.db").string();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  {
    auto conn = Connection::open(path, flags).value();
    ASSERT_TRUE(conn.exec("CREATE TABLE t(a); INSERT INTO t VALUES (1), (NULL), (NULL);"));
    EXPECT_TRUE(quick_check(conn));
    EXPECT_TRUE(integrity_check(conn));
    // Declare the column NOT NULL behind the engine's back: two rows now break it.
    ASSERT_TRUE(conn.exec(
        "PRAGMA writable_schema=ON;"
        "UPDATE sqlite_master SET sql='CREATE TABLE t(a NOT NULL)' WHERE name='t';"
        "PRAGMA writable_schema=OFF;"));
  }
  auto conn = Connection::open(path, flags).value();
  EXPECT_EQ(error_code(quick_check(conn)), "schema_error");
  EXPECT_EQ(error_code(integrity_check(conn)), "schema_error");
}

TEST(FreeDiskSpace, AsksTheFileSystemOfTheDirectory) {
  TempDir dir;
  auto probed = free_disk_space(dir.path());
  ASSERT_TRUE(probed);
  auto reference = fs::space(dir.path()).available;
  auto difference = *probed > reference ? *probed - reference : reference - *probed;
  EXPECT_LT(difference, 512 * kMiB) << "the same figure as the file system reports, give or take other writers";
  EXPECT_FALSE(free_disk_space(dir.file("missing")));
  EXPECT_FALSE(free_disk_space(fs::path()));
}

}  // namespace
}  // namespace velk::graph
