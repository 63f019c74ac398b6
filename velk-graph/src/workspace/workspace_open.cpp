#include "velk-graph/src/workspace/workspace_open.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "velk-graph/src/identity/identity_change_watch.h"
#include "velk-graph/src/identity/twitter_user_url_backfill.h"
#include "velk-graph/src/layers/group_tier_layers.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/creation_leftovers.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/src/storage/store_file_registry.h"
#include "velk-graph/src/storage/store_writer.h"

namespace velk::graph {
namespace {

static_assert(kLadderTargetVersion == kCurrentSchemaVersion);

// Adds the time from its making to its end to one field of the timings.
class PhaseTimer {
 public:
  explicit PhaseTimer(std::uint64_t& into) : into_(into), start_(std::chrono::steady_clock::now()) {}
  ~PhaseTimer() {
    const auto spent = std::chrono::steady_clock::now() - start_;
    into_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(spent).count());
  }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  std::uint64_t& into_;
  std::chrono::steady_clock::time_point start_;
};

bool upgrade_due(std::int64_t version) { return version >= kLadderFirstVersion && version < kLadderTargetVersion; }

// An existing workspace is a non-empty regular file (links followed); a
// missing or empty file, or anything else, is treated as new.
bool is_existing_workspace(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0;
}

// A path with a NUL byte would name a different, shorter path at the system
// interface; it names no file here.
bool names_a_file(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  auto name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

// Creates `directory` and its missing ancestors, each private to the owner
// (the workspace holds the owner's data; no other account may list it).
StoreStatus create_private_directories(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> missing;
  for (auto at = directory; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(StoreError::io(ENOTDIR, "workspace directory"));
      break;
    }
    if (errno != ENOENT) return fail(StoreError::io(errno, "workspace directory"));
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(StoreError::io(errno, "create workspace directory"));
    }
  }
  return {};
}

bool has_wal_companion(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat((path.string() + "-wal").c_str(), &st) == 0 || ::lstat((path.string() + "-shm").c_str(), &st) == 0;
}

StoreResult<Store> build_workspace_store(const std::filesystem::path& path, const std::shared_ptr<KeyRecord>& key);

// Whether the file's version asks for the upgrade; a file outside the
// ladder must be a sound current file. The look only reads; its connection
// goes back to the store's pool, where the opening takes it up again (each
// connection parses the whole schema once, so the opening touches one).
StoreResult<bool> probe_existing_file(const Store& store) {
  auto conn = open_graph_connection(store, ChangeTrackingMode::untracked);
  if (!conn) return fail(conn.error());
  auto version = read_user_version(**conn);
  if (!version) return fail(version.error());
  if (upgrade_due(*version)) return true;
  if (auto s = check_schema_matches_version(**conn, kCurrentSchemaVersion); !s) return fail(s.error());
  return false;
}

// Refuses, before anything is created or changed, an existing file that the
// opening cannot take: a wrong key, an unreadable file, or a version that is
// neither upgradable nor a sound current one. Gives whether an upgrade is
// due. Builds the workspace store into `store` when it is not there yet; a
// refused file leaves it empty again, its connection closed.
StoreResult<bool> precheck_existing_file(const std::filesystem::path& path, const std::shared_ptr<KeyRecord>& key,
                                         std::optional<Store>& store) {
  const bool companions_before = has_wal_companion(path);
  if (!store) {
    auto built = build_workspace_store(path, key);
    if (!built) return fail(built.error());
    store.emplace(std::move(*built));
  }
  auto outcome = probe_existing_file(*store);
  if (!outcome) store.reset();
  if (!outcome && !companions_before && has_wal_companion(path)) {
    // A connection to a file in write-ahead-log mode creates the log and its
    // index; the engine removes them when the last connection closes, unless
    // that connection could only read. A refused file is left as it was
    // found: one more read-write connection, closed at once, lets the engine
    // remove them by its own last-connection rule (they stay while any other
    // connection uses the file).
    (void)open_keyed_file(path, *key, false);
  }
  return outcome;
}

bool has_hot_journal_candidate(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(with_suffix(path, "-journal").c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A rollback journal left by a writer that died (an interrupted creation or
// write) must be rolled back before a read-only connection looks at the
// file: that connection cannot roll it back and would fail. A read-write
// connection rolls it back as it reads; a journal some live writer still
// owns is not hot and is left to it.
StoreStatus roll_back_left_journal(const std::filesystem::path& path, const std::shared_ptr<KeyRecord>& key) {
  if (!has_hot_journal_candidate(path)) return {};
  auto conn = open_keyed_file(path, *key, false);
  if (!conn) return fail(conn.error());
  return {};
}

// ---- creation ----

// Builds the complete current schema in a private sibling file and renames it
// to `path` when it is complete and on disk, so a crash at any moment leaves
// either no workspace or a complete one under the real name. Gives whether
// the creation inserted default rows.
StoreResult<bool> create_workspace_file(const std::filesystem::path& path, const std::shared_ptr<KeyRecord>& key) {
  sweep_creation_leftovers(path);
  auto id = new_recovery_backup_id();
  if (!id) return fail(id.error());
  // Removed with its companions unless it is moved into place.
  OwnedDatabaseFile building{creation_path(path, *id)};
  if (auto s = create_private_file(building.path); !s) return fail(s.error());
  building.created = true;
  bool inserted = false;
  {
    auto state = store_file_registry(building.path);
    if (!state) return fail(state.error());
    StoreConfig config;
    config.path = building.path;
    config.key_record = key;
    config.read_only = false;
    config.max_idle = 1;
    config.tracking_mode = ChangeTrackingMode::untracked;
    config.writer_wait = WriterWaitMode::unlimited;
    config.import_gate = std::move(*state);
    Store store = Store::build(std::move(config));
    auto conn = open_graph_connection(store, ChangeTrackingMode::untracked);
    if (!conn) return fail(conn.error());
    auto made = migrate_to_current(**conn, false, kCurrentSchemaVersion);
    if (!made) return fail(made.error());
    inserted = *made;
  }  // the last connection is closed: the engine folds its log back into the file
  if (auto s = require_no_wal_companions(building.path); !s) return fail(s.error());
  if (auto s = sync_file(building.path); !s) return fail(s.error());
  if (::rename(building.path.c_str(), path.c_str()) != 0) {
    return fail(StoreError::io(errno, "move the new workspace into place"));
  }
  building.created = false;
  if (auto s = sync_parent_directory(path); !s) return fail(s.error());
  return inserted;
}

// Brings a file at an older supported version to the current one: verified
// starting schema, recovery backup, the ladder, then the clean-up of older
// backups. Errors are classified (environment failures keep their kind).
StoreStatus upgrade_in_place(const Store& store, Connection& conn, std::int64_t version, const UpgradeLadder& ladder,
                             WorkspaceOpenReport& report) {
  if (auto s = verify_starting_schema(conn, version, ladder.key_set_drift); !s) {
    return fail(classify_upgrade_error(s.error()));
  }
  auto backup = take_recovery_backup(store.path(), store.key_record(), version, ladder.free_space);
  if (!backup) return fail(classify_upgrade_error(backup.error()));
  report.recovery_backup = *backup;
  std::uint64_t steps = 0;
  auto upgraded = run_upgrade_ladder(conn, steps, ladder.key_set_drift);
  report.upgrade_steps_applied = steps;
  settle_recovery_backups(store.path(), *backup, steps);
  if (steps == 0) report.recovery_backup.reset();  // removed again: nothing changed
  if (!upgraded) return fail(classify_upgrade_error(upgraded.error()));
  return {};
}

// The work on an existing file before it is handed out: upgrade when due,
// the migration runner, verification, backfill and watch clearing, all on the
// opening's connection under the writer mutex.
StoreStatus prepare_existing_file(const Store& store, Connection& conn, const UpgradeLadder& ladder,
                                  WorkspaceOpenReport& report) {
  auto version = read_user_version(conn);
  if (!version) return fail(version.error());
  if (upgrade_due(*version)) {
    if (auto s = upgrade_in_place(store, conn, *version, ladder, report); !s) return s;
  }
  {
    PhaseTimer timer(report.timings.ensure_chain_us);
    auto inserted = migrate_to_current(conn, true, kCurrentSchemaVersion);
    if (!inserted) return fail(inserted.error());
    report.default_rows_inserted = *inserted;
  }
  {
    PhaseTimer timer(report.timings.verification_us);
    if (auto s = verify_target_schema(conn, ladder.key_set_drift); !s) return s;
  }
  PhaseTimer timer(report.timings.maintenance_us);
  auto backfilled = backfill_twitter_user_urls(conn);
  if (!backfilled) return fail(backfilled.error());
  report.twitter_addresses_backfilled = *backfilled;
  return clear_identity_change_watch(conn);
}

StoreStatus rebuild_stale_group_layer(const Store& store) {
  {
    auto conn = store.connection();
    if (!conn) return fail(conn.error());
    auto stale = person_group_layer_stale(**conn);
    if (!stale) return fail(stale.error());
    if (!*stale) return {};
  }
  auto guard = lock_store_writer(store);
  if (!guard) return fail(guard.error());
  const CancellationToken run = std::make_shared<std::atomic<bool>>(false);
  return rebuild_group_tier_layers(store, unix_now_secs(), std::span<const CancellationToken>(&run, 1));
}

void warn_key_set_drift() {
  std::cerr << R"({"level":"warn","event":"schema_keyset_drift",)"
               R"("message":"workspace UNIQUE/PK key sets differ from the golden"})"
            << "\n";
}

}  // namespace

// ---- the workspace lock and file modes ----

WorkspaceFileLock::WorkspaceFileLock(WorkspaceFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

WorkspaceFileLock& WorkspaceFileLock::operator=(WorkspaceFileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void WorkspaceFileLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: a waiter that then gets the lock on the removed
  // file sees that the name no longer leads to it and tries again.
  (void)::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::filesystem::path workspace_lock_file(const std::filesystem::path& workspace) {
  return with_suffix(workspace, ".lock");
}

namespace {

constexpr std::chrono::milliseconds kLockRetryPause{10};

// This account's regular file, or the refusal saying why not.
StoreStatus require_own_regular(const struct stat& st, const char* what) {
  if (!S_ISREG(st.st_mode)) return fail(StoreError::io(ELOOP, what));
  if (st.st_uid != ::geteuid()) return fail(StoreError::io(EPERM, what));
  return {};
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

StoreResult<WorkspaceFileLock> lock_workspace_file(const std::filesystem::path& workspace,
                                                   std::chrono::milliseconds wait) {
  const auto lock_path = workspace_lock_file(workspace);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(StoreError::io(errno, "open the workspace lock file"));
    WorkspaceFileLock lock(fd, lock_path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int saved = errno;
      ::close(std::exchange(lock.fd_, -1));
      return fail(StoreError::io(saved, "workspace lock file metadata"));
    }
    if (auto s = require_own_regular(st, "workspace lock file"); !s) {
      ::close(std::exchange(lock.fd_, -1));  // not ours to remove
      return fail(s.error());
    }
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
      int saved = errno;
      ::close(std::exchange(lock.fd_, -1));
      return fail(StoreError::io(saved, "workspace lock file mode"));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (same_file(fd, lock_path)) return lock;
      ::close(std::exchange(lock.fd_, -1));  // the holder before us removed it: take the new one
      continue;
    }
    int saved = errno;
    ::close(std::exchange(lock.fd_, -1));
    if (saved != EWOULDBLOCK && saved != EINTR) return fail(StoreError::io(saved, "lock the workspace"));
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(StoreError::with_detail(StoreErrorKind::busy, "WorkspaceLocked",
                                          "another process is creating or upgrading the workspace"));
    }
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

StoreStatus check_workspace_file_owner(const std::filesystem::path& workspace) {
  struct stat st {};
  if (::stat(workspace.c_str(), &st) == 0) {
    if (auto s = require_own_regular(st, "workspace file"); !s) return s;
  } else if (errno != ENOENT) {
    return fail(StoreError::io(errno, "workspace file metadata"));
  }
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    auto companion = with_suffix(workspace, suffix);
    if (::lstat(companion.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return fail(StoreError::io(errno, "workspace companion metadata"));
    }
    if (auto s = require_own_regular(st, "workspace companion file"); !s) return s;
  }
  return {};
}

StoreStatus make_workspace_files_private(const std::filesystem::path& workspace) {
  const std::array<std::pair<std::filesystem::path, int>, 4> files = {{
      {workspace, 0},
      {with_suffix(workspace, "-wal"), O_NOFOLLOW},
      {with_suffix(workspace, "-shm"), O_NOFOLLOW},
      {with_suffix(workspace, "-journal"), O_NOFOLLOW},
  }};
  for (const auto& [file, follow] : files) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | follow);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return fail(StoreError::io(errno, "open a workspace file to set its mode"));
    }
    struct stat st {};
    int rc = ::fstat(fd, &st);
    if (rc == 0) {
      if (auto s = require_own_regular(st, "workspace file"); !s) {
        ::close(fd);
        return s;
      }
      if ((st.st_mode & 07777) != 0600) rc = ::fchmod(fd, 0600);
    }
    int saved = errno;
    ::close(fd);
    if (rc != 0) return fail(StoreError::io(saved, "make a workspace file private"));
  }
  return {};
}

const UpgradeLadder& static_upgrade_ladder() {
  static const UpgradeLadder ladder{free_disk_space, warn_key_set_drift};
  return ladder;
}

StoreResult<Store> open_existing_store_handle(const std::filesystem::path& path, std::shared_ptr<KeyRecord> key,
                                              std::size_t max_idle) {
  if (!is_existing_workspace(path)) return fail(StoreErrorKind::invalid_selection);
  if (!key) return fail(StoreErrorKind::database_key_error);
  auto state = store_file_registry(path);
  if (!state) return fail(state.error());
  StoreConfig config;
  config.path = path;
  config.key_record = std::move(key);
  config.read_only = true;
  config.max_idle = max_idle;
  config.tracking_mode = ChangeTrackingMode::untracked;
  config.writer_wait = WriterWaitMode::unlimited;
  config.import_gate = std::move(*state);
  return Store::build(std::move(config));
}

StoreResult<PooledConnection> open_graph_connection(const Store& store, ChangeTrackingMode mode) {
  return store.pool().checkout([&store] { return store.open_connection(); }, mode, 0);
}

namespace {

// What the opening found under the workspace lock (or without it, for a
// current file that needs no writing beyond the ordinary opening).
struct FileState {
  bool existing = false;
  bool upgrade_due = false;
};

// Looks at the file as it is now: its owner and companions, a journal left
// by a writer that died (rolled back only under the lock), then the probe.
// An existing file that passes leaves the workspace store in `store`.
StoreResult<FileState> inspect_file(const std::filesystem::path& path, const std::shared_ptr<KeyRecord>& key,
                                    bool locked, std::optional<Store>& store) {
  FileState state;
  if (!is_existing_workspace(path)) return state;
  if (auto s = check_workspace_file_owner(path); !s) return fail(s.error());
  if (has_hot_journal_candidate(path)) {
    if (!locked) {
      state.upgrade_due = true;  // asks for the lock; looked at again under it
      state.existing = true;
      return state;
    }
    if (auto s = roll_back_left_journal(path, key); !s) return fail(s.error());
    // An interrupted first creation rolls back to an empty file: a new one.
    if (!is_existing_workspace(path)) return state;
  }
  auto due = precheck_existing_file(path, key, store);
  if (!due) return fail(due.error());
  state.existing = true;
  state.upgrade_due = *due;
  return state;
}

StoreResult<Store> build_workspace_store(const std::filesystem::path& path, const std::shared_ptr<KeyRecord>& key) {
  auto state = store_file_registry(path);
  if (!state) return fail(state.error());
  StoreConfig config;
  config.path = path;
  config.key_record = key;
  config.read_only = false;
  config.max_idle = kWorkspaceMaxIdle;
  config.expected_version = std::nullopt;
  config.tracking_mode = ChangeTrackingMode::per_row;
  config.writer_wait = WriterWaitMode::unlimited;
  config.import_gate = std::move(*state);
  return Store::build(std::move(config));
}

}  // namespace

StoreResult<Store> open_workspace_store(const std::filesystem::path& path, std::shared_ptr<KeyRecord> key,
                                        const UpgradeLadder& ladder, WorkspaceOpenReport* report) {
  // Both checked first, so that bad input creates no directory and no file.
  if (!key || !is_valid_key_text(key->key_text.view())) return fail(StoreErrorKind::database_key_error);
  if (!names_a_file(path)) return fail(StoreErrorKind::invalid_selection);
  WorkspaceOpenReport local;
  WorkspaceOpenReport& out = report ? *report : local;
  out = WorkspaceOpenReport{};
  PhaseTimer whole(out.timings.total_us);
  std::optional<PhaseTimer> probe_timer(std::in_place, out.timings.probe_us);

  // A current file is opened without the lock; creation, an upgrade and the
  // roll-back of a left journal take it and look at the file again under it,
  // since another process may have done the work meanwhile.
  std::optional<Store> existing;
  auto found = inspect_file(path, key, false, existing);
  if (!found) return fail(found.error());
  WorkspaceFileLock lock;
  if (!found->existing || found->upgrade_due) {
    // No connection stays open while another process may be creating or
    // upgrading the file; the look under the lock starts afresh.
    existing.reset();
    if (auto s = create_private_directories(path.parent_path()); !s) return fail(s.error());
    auto taken = lock_workspace_file(path, ladder.lock_wait);
    if (!taken) return fail(taken.error());
    lock = std::move(*taken);
    found = inspect_file(path, key, true, existing);
    if (!found) return fail(found.error());
  }
  probe_timer.reset();

  if (!found->existing) {
    existing.reset();
    auto inserted = create_workspace_file(path, key);
    if (!inserted) return fail(inserted.error());
    out.default_rows_inserted = *inserted;
    // A new file has nothing to verify or maintain.
    return build_workspace_store(path, key);
  }

  if (auto s = make_workspace_files_private(path); !s) return fail(s.error());
  if (!lock.held() && !creation_leftovers(path).empty()) {
    // A creation killed after another one completed left its file behind;
    // removed when no opening is creating right now, else left for later.
    if (auto free = lock_workspace_file(path, std::chrono::milliseconds(0))) sweep_creation_leftovers(path);
  }
  if (!existing) return fail(StoreErrorKind::internal_error);  // every existing file was probed on its store
  Store store = std::move(*existing);
  existing.reset();
  {
    // One connection under the writer mutex serves every step up to the
    // maintenance; both are released before the layer check.
    auto guard = store.writer_lock().lock();
    if (!guard) return fail(guard.error());
    std::optional<PhaseTimer> first_timer(std::in_place, out.timings.first_connection_us);
    auto conn = open_graph_connection(store, ChangeTrackingMode::untracked);
    if (!conn) return fail(conn.error());
    first_timer.reset();
    if (auto s = prepare_existing_file(store, **conn, ladder, out); !s) return fail(s.error());
  }
  lock.release();
  {
    PhaseTimer timer(out.timings.layer_check_us);
    if (auto s = rebuild_stale_group_layer(store); !s) return fail(s.error());
  }
  return store;
}

StoreResult<Store> open_workspace_store_from_bytes(std::string_view path_bytes, std::shared_ptr<KeyRecord> key) {
  std::filesystem::path owned{std::string(path_bytes)};
  return open_workspace_store(owned, std::move(key), static_upgrade_ladder());
}

}  // namespace velk::graph
