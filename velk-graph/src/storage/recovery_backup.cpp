#include "velk-graph/src/storage/recovery_backup.h"

#include "velk-graph/src/storage/uuid.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/open_connection.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackupInfix = ".recovery-backup-";
constexpr std::string_view kMiddlePrefix = "migration-";
constexpr std::string_view kFinalSuffix = ".db";
constexpr std::string_view kPartialSuffix = ".partial.db";
constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-journal", "-wal", "-shm"};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A decimal integer with an optional sign that fits in 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_hex_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// "<from>-<to>-<id>" with exactly these three fields.
std::optional<RecoveryBackupName> parse_fields(std::string_view fields) {
  auto first = fields.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = fields.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (fields.find('-', second + 1) != std::string_view::npos) return std::nullopt;
  auto from = parse_signed_decimal(fields.substr(0, first));
  auto to = parse_signed_decimal(fields.substr(first + 1, second - first - 1));
  auto id = fields.substr(second + 1);
  if (!from || !to || !is_hex_id(id)) return std::nullopt;
  return RecoveryBackupName{*from, *to, std::string(id)};
}

// The fields between the workspace's backup prefix and `suffix`.
std::optional<RecoveryBackupName> parse_with_suffix(std::string_view workspace_file_name, std::string_view name,
                                                    std::string_view suffix) {
  if (workspace_file_name.empty()) return std::nullopt;
  std::string prefix = std::string(workspace_file_name) + std::string(kBackupInfix) + std::string(kMiddlePrefix);
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (name.substr(0, prefix.size()) != prefix || !ends_with(name, suffix)) return std::nullopt;
  return parse_fields(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The directory that holds `path`: its parent, or the working directory for
// a bare file name. Nothing for a path without a file name.
std::optional<fs::path> directory_of(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  fs::path parent = path.parent_path();
  if (parent.empty()) return fs::path(".");
  return parent;
}

StoreStatus flush_opened(const fs::path& path, int flags, const char* what) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(StoreError::io(errno, what));
  int rc = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(StoreError::io(saved, what));
  return {};
}

// ---- online copy ----

struct BackupHandle {
  sqlite3_backup* backup = nullptr;
  ~BackupHandle() {
    if (backup != nullptr) sqlite3_backup_finish(backup);
  }
};

// A read transaction held on a write-ahead-log source for the whole copy.
// The engine starts a copy again from its first page whenever another
// connection commits to the source between two steps, so a writer that never
// pauses would keep the copy going for ever. Under a held read transaction
// every step reads one unchanging state of the source, while writers in this
// mode carry on. A source in another journal mode (where holding the read
// would lock writers out), or one inside a transaction of its caller, is
// copied step by step as before.
class SourceReadHold {
 public:
  explicit SourceReadHold(Connection& source) : source_(source) {
    if (!source_.autocommit()) return;
    auto mode = source_.query_text("PRAGMA main.journal_mode");
    if (!mode || !*mode || !equals_ascii_nocase(**mode, "wal")) return;
    if (!source_.exec("BEGIN")) return;
    held_ = true;
    // A deferred transaction starts reading at its first statement.
    if (!source_.query_int64("SELECT COUNT(*) FROM main.sqlite_master")) release();
  }
  ~SourceReadHold() { release(); }
  SourceReadHold(const SourceReadHold&) = delete;
  SourceReadHold& operator=(const SourceReadHold&) = delete;

 private:
  void release() {
    // Nothing was written through the source: ending the read changes nothing.
    if (held_ && !source_.autocommit()) (void)source_.exec("ROLLBACK");
    held_ = false;
  }

  Connection& source_;
  bool held_ = false;
};

StoreStatus answer_is_ok(Connection& connection, std::string_view pragma) {
  auto stmt = connection.prepare(pragma);
  if (!stmt) return fail(stmt.error());
  int rows = 0;
  bool ok = false;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    ++rows;
    ok = stmt->column_text(0) == std::optional<std::string>("ok");
  }
  if (rows != 1 || !ok) {
    return fail(StoreError::with_detail(StoreErrorKind::schema_error, "DatabaseCheckFailed",
                                        "the database failed its consistency check"));
  }
  return {};
}

}  // namespace

// ---- names ----

std::string recovery_backup_middle(std::int64_t from, std::int64_t to, std::string_view id) {
  return std::string(kMiddlePrefix) + std::to_string(from) + "-" + std::to_string(to) + "-" + std::string(id);
}

fs::path recovery_backup_sibling(const fs::path& workspace, std::string_view middle, bool partial) {
  std::string name = workspace.filename().string() + std::string(kBackupInfix) + std::string(middle) +
                     std::string(partial ? kPartialSuffix : kFinalSuffix);
  return workspace.parent_path() / name;
}

std::optional<RecoveryBackupName> parse_recovery_backup_name(std::string_view workspace_file_name,
                                                             std::string_view name) {
  return parse_with_suffix(workspace_file_name, name, kFinalSuffix);
}

bool is_partial_recovery_backup_name(std::string_view workspace_file_name, std::string_view name) {
  for (auto companion : kCompanionSuffixes) {
    if (ends_with(name, companion)) {
      name.remove_suffix(companion.size());
      break;
    }
  }
  return parse_with_suffix(workspace_file_name, name, kPartialSuffix).has_value();
}

StoreResult<std::string> new_recovery_backup_id() {
  auto id = new_uuid_v4();
  if (!id) return id;
  std::erase(*id, '-');  // 32 hex digits in file names
  return id;
}

// ---- file primitives ----

void sweep_partial_recovery_backups(const fs::path& workspace) {
  auto directory = directory_of(workspace);
  if (!directory) return;
  std::string file_name = workspace.filename().string();
  std::error_code ec;
  fs::directory_iterator it(*directory, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    if (!is_partial_recovery_backup_name(file_name, it->path().filename().string())) continue;
    std::error_code status_ec;
    if (it->symlink_status(status_ec).type() != fs::file_type::regular || status_ec) continue;
    remove_file_quietly(it->path());
  }
}

StoreResult<std::uint64_t> database_size_with_wal(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(StoreError::io(errno, "database file metadata"));
  auto size = static_cast<std::uint64_t>(info.st_size);
  struct stat wal {};
  if (::stat(with_suffix(path, "-wal").c_str(), &wal) != 0) {
    if (errno == ENOENT) return size;
    return fail(StoreError::io(errno, "write-ahead log metadata"));
  }
  std::uint64_t total = 0;
  if (__builtin_add_overflow(size, static_cast<std::uint64_t>(wal.st_size), &total)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return total;
}

StoreResult<Connection> open_keyed_file(const fs::path& path, KeyRecord& key, bool read_only) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (read_only && info.st_size == 0)) {
    return fail(StoreErrorKind::invalid_selection);
  }
  KeyedOpenOptions options;
  options.flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  options.busy_timeout_ms = kKeyedFileBusyTimeoutMs;
  return open_keyed_connection(path, key, options);
}

StoreStatus create_private_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(StoreError::io(errno, "create private file"));
  // The creation mode passes through the umask; set the bits outright.
  int rc = ::fchmod(fd, 0600);
  if (rc == 0) rc = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(StoreError::io(saved, "create private file"));
  return {};
}

StoreStatus copy_database(Connection& source, Connection& destination, const CopyProgressSink& progress,
                          std::atomic<bool>& cancel) {
  if (cancel.load()) return fail(StoreErrorKind::cancelled);
  SourceReadHold read_hold(source);  // declared first: released after the copy is finished
  BackupHandle handle{sqlite3_backup_init(destination.handle(), "main", source.handle(), "main")};
  if (handle.backup == nullptr) return fail(destination.last_error());

  int last_reported = -1;
  auto report = [&](int per_mille) {
    if (per_mille == last_reported) return;
    last_reported = per_mille;
    if (progress && progress(per_mille)) cancel.store(true);
  };
  auto last_progress = std::chrono::steady_clock::now();
  while (true) {
    int rc = sqlite3_backup_step(handle.backup, kCopyPagesPerStep);
    if (rc == SQLITE_DONE) {
      report(1000);
      return {};
    }
    bool waiting = rc != SQLITE_BUSY_SNAPSHOT && ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED);
    if (rc != SQLITE_OK && !waiting) return fail(StoreError::from_engine(rc, sqlite3_errstr(rc)));

    std::int64_t pages = sqlite3_backup_pagecount(handle.backup);
    if (pages > 0) {
      std::int64_t remaining = sqlite3_backup_remaining(handle.backup);
      if (remaining < 0) remaining = 0;
      if (remaining > pages) remaining = pages;
      report(static_cast<int>((pages - remaining) * 1000 / pages));
    }
    if (cancel.load()) return fail(StoreErrorKind::cancelled);

    auto now = std::chrono::steady_clock::now();
    if (!waiting) {
      last_progress = now;
      continue;
    }
    if (now - last_progress >= kCopyBusyDeadline) {
      StoreError busy = StoreError::from_engine(rc, "the database stayed busy during the copy");
      busy.kind = StoreErrorKind::busy;
      return fail(std::move(busy));
    }
    std::this_thread::sleep_for(kCopyBusyPause);
  }
}

StoreStatus checkpoint_and_leave_wal(Connection& connection) {
  // Only the main database: a connection that used temporary tables keeps
  // its temporary database open, and an unqualified checkpoint would refuse.
  auto checkpoint = connection.query_int64("PRAGMA main.wal_checkpoint(TRUNCATE)");
  if (!checkpoint) return fail(checkpoint.error());
  if (*checkpoint != 0) return fail(StoreErrorKind::busy);
  auto mode = connection.query_text("PRAGMA journal_mode");
  if (!mode) return fail(mode.error());
  if (!*mode || !equals_ascii_nocase(**mode, "wal")) return {};
  auto changed = connection.query_text("PRAGMA journal_mode = DELETE");
  if (!changed) return fail(changed.error());
  if (!*changed || !equals_ascii_nocase(**changed, "delete")) return fail(StoreErrorKind::busy);
  return {};
}

StoreStatus require_no_wal_companions(const fs::path& path) {
  if (lexists(with_suffix(path, "-wal")) || lexists(with_suffix(path, "-shm"))) {
    return fail(StoreErrorKind::busy);
  }
  return {};
}

StoreStatus quick_check(Connection& connection) { return answer_is_ok(connection, "PRAGMA quick_check"); }

StoreStatus integrity_check(Connection& connection) { return answer_is_ok(connection, "PRAGMA integrity_check"); }

StoreStatus sync_parent_directory(const fs::path& path) {
  auto directory = directory_of(path);
  if (!directory) return fail(StoreErrorKind::io_error);
  return flush_opened(*directory, O_RDONLY | O_DIRECTORY, "flush directory");
}

StoreStatus sync_file(const fs::path& path) { return flush_opened(path, O_RDONLY, "flush file"); }

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

bool lexists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void remove_file_quietly(const fs::path& path) { (void)::unlink(path.c_str()); }

void remove_wal_companions(const fs::path& path) {
  remove_file_quietly(with_suffix(path, "-wal"));
  remove_file_quietly(with_suffix(path, "-shm"));
}

std::vector<fs::path> older_recovery_backups(const fs::path& workspace, const fs::path& current_backup) {
  std::vector<fs::path> out;
  auto directory = directory_of(workspace);
  if (!directory) return out;
  std::string file_name = workspace.filename().string();
  std::string current_name = current_backup.filename().string();
  auto current = parse_recovery_backup_name(file_name, current_name);
  if (!current) return out;
  std::error_code ec;
  fs::directory_iterator it(*directory, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    std::string name = it->path().filename().string();
    if (name == current_name) continue;
    auto parsed = parse_recovery_backup_name(file_name, name);
    if (parsed && parsed->from < current->from) out.push_back(it->path());
  }
  return out;
}

OwnedDatabaseFile::~OwnedDatabaseFile() {
  if (!created) return;
  remove_file_quietly(path);
  remove_file_quietly(with_suffix(path, "-journal"));
  remove_wal_companions(path);
}

void remove_duplicate_recovery_backups(const fs::path& workspace, const std::optional<fs::path>& keep) {
  auto directory = directory_of(workspace);
  if (!directory) return;
  const std::string file_name = workspace.filename().string();
  const std::string keep_name = keep ? keep->filename().string() : std::string();
  struct Kept {
    fs::path path;
    struct timespec changed {};
    bool pinned = false;
  };
  std::map<std::int64_t, Kept> kept;  // per from version
  std::vector<fs::path> surplus;
  std::error_code ec;
  fs::directory_iterator it(*directory, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;  // an incomplete listing removes nothing
    const std::string name = it->path().filename().string();
    auto parsed = parse_recovery_backup_name(file_name, name);
    if (!parsed) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    Kept candidate{it->path(), info.st_mtim, keep && name == keep_name};
    auto [slot, added] = kept.try_emplace(parsed->from, candidate);
    if (added) continue;
    auto newer = [](const Kept& a, const Kept& b) {
      if (a.pinned != b.pinned) return a.pinned;
      if (a.changed.tv_sec != b.changed.tv_sec) return a.changed.tv_sec > b.changed.tv_sec;
      if (a.changed.tv_nsec != b.changed.tv_nsec) return a.changed.tv_nsec > b.changed.tv_nsec;
      return a.path.filename() > b.path.filename();
    };
    if (newer(candidate, slot->second)) {
      surplus.push_back(std::exchange(slot->second, candidate).path);
    } else {
      surplus.push_back(candidate.path);
    }
  }
  for (const auto& path : surplus) remove_file_quietly(path);
}

// ---- the backup around an upgrade ----

namespace {

StoreResult<fs::path> write_verified_copy(const fs::path& workspace, KeyRecord& key, std::int64_t live_version,
                                          OwnedDatabaseFile& partial, const std::string& id) {
  auto source = open_keyed_file(workspace, key, false);
  if (!source) return fail(source.error());
  if (auto s = create_private_file(partial.path); !s) return fail(s.error());
  partial.created = true;
  {
    auto destination = open_keyed_file(partial.path, key, false);
    if (!destination) return fail(destination.error());
    // Opening the workspace shows no progress and cannot be cancelled.
    std::atomic<bool> cancel{false};
    if (auto s = copy_database(*source, *destination, CopyProgressSink{}, cancel); !s) return fail(s.error());
    if (auto s = checkpoint_and_leave_wal(*destination); !s) return fail(s.error());
  }  // the destination is closed here
  if (auto s = require_no_wal_companions(partial.path); !s) return fail(s.error());

  std::int64_t copied_version = 0;
  {
    auto copy = open_keyed_file(partial.path, key, true);
    if (!copy) return fail(copy.error());
    auto version = read_user_version(*copy);
    if (!version) return fail(version.error());
    if (*version < live_version || *version > kCurrentSchemaVersion) {
      return fail(StoreErrorKind::workspace_recovery_unsupported);
    }
    copied_version = *version;
    if (auto s = quick_check(*copy); !s) return fail(s.error());
  }  // closed before the rename

  fs::path final_path =
      recovery_backup_sibling(workspace, recovery_backup_middle(copied_version, kCurrentSchemaVersion, id), false);
  // The content is on disk before the name says the copy is complete.
  if (auto s = sync_file(partial.path); !s) return fail(s.error());
  if (::rename(partial.path.c_str(), final_path.c_str()) != 0) {
    return fail(StoreError::io(errno, "rename recovery copy"));
  }
  partial.path = final_path;  // a failure from here on removes the copy under its final name
  if (auto s = sync_parent_directory(final_path); !s) return fail(s.error());
  if (auto s = sync_file(final_path); !s) return fail(s.error());
  partial.created = false;
  return final_path;
}

}  // namespace

StoreResult<fs::path> take_recovery_backup(const fs::path& workspace, KeyRecord& key, std::int64_t live_version,
                                           FreeSpaceProbe free_space) {
  sweep_partial_recovery_backups(workspace);
  remove_duplicate_recovery_backups(workspace);

  auto size = database_size_with_wal(workspace);
  if (!size) return fail(size.error());
  std::uint64_t need = 0;
  if (__builtin_add_overflow(*size, kRecoveryBackupHeadroomBytes, &need)) {
    need = std::numeric_limits<std::uint64_t>::max();
  }
  if (auto directory = directory_of(workspace); directory && free_space != nullptr) {
    auto available = free_space(*directory);
    if (available && *available < need) return fail(StoreErrorKind::insufficient_disk_space);
  }

  auto id = new_recovery_backup_id();
  if (!id) return fail(id.error());
  OwnedDatabaseFile partial{
      recovery_backup_sibling(workspace, recovery_backup_middle(live_version, kCurrentSchemaVersion, *id), true)};
  return write_verified_copy(workspace, key, live_version, partial, *id);
}

void settle_recovery_backups(const fs::path& workspace, const fs::path& new_backup, std::uint64_t steps_applied) {
  if (steps_applied == 0) {
    remove_file_quietly(new_backup);
    return;
  }
  for (const auto& older : older_recovery_backups(workspace, new_backup)) remove_file_quietly(older);
  remove_duplicate_recovery_backups(workspace, new_backup);
  sweep_partial_recovery_backups(workspace);
}

}  // namespace velk::graph
