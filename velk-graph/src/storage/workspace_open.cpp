#include "velk-graph/src/storage/workspace_open.h"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "velk-graph/src/identity/identity_change_watch.h"
#include "velk-graph/src/identity/twitter_user_url_backfill.h"
#include "velk-graph/src/layers/group_tier_layers.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/src/storage/store_file_registry.h"
#include "velk-graph/src/storage/store_writer.h"

namespace velk::graph {
namespace {

static_assert(kLadderTargetVersion == kCurrentSchemaVersion);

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

StoreStatus probe_existing_file(const std::filesystem::path& path, const std::shared_ptr<KeyRecord>& key) {
  auto probe = open_existing_store_handle(path, key, kReadOnlyMaxIdle);
  if (!probe) return fail(probe.error());
  auto conn = probe->connection();
  if (!conn) return fail(conn.error());
  auto version = read_user_version(**conn);
  if (!version) return fail(version.error());
  if (upgrade_due(*version)) return {};
  return check_schema_matches_version(**conn, kCurrentSchemaVersion);
}

// Refuses, before anything is created or changed, an existing file that the
// opening cannot take: a wrong key, an unreadable file, or a version that is
// neither upgradable nor a sound current one. The probe handle and its
// connection are gone when this returns.
StoreStatus precheck_existing_file(const std::filesystem::path& path, const std::shared_ptr<KeyRecord>& key) {
  const bool companions_before = has_wal_companion(path);
  auto outcome = probe_existing_file(path, key);
  if (!outcome && !companions_before && has_wal_companion(path)) {
    // A read-only connection to a file in write-ahead-log mode creates the
    // log and its index but cannot remove them when it closes. A refused file
    // is left as it was found: one read-write connection, closed at once,
    // lets the engine remove them by its own last-connection rule (they stay
    // while any other connection uses the file).
    (void)open_keyed_file(path, *key, false);
  }
  return outcome;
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
  auto inserted = migrate_to_current(conn, true, kCurrentSchemaVersion);
  if (!inserted) return fail(inserted.error());
  report.default_rows_inserted = *inserted;
  if (auto s = verify_target_schema(conn, ladder.key_set_drift); !s) return s;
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

StoreResult<Store> open_workspace_store(const std::filesystem::path& path, std::shared_ptr<KeyRecord> key,
                                        const UpgradeLadder& ladder, WorkspaceOpenReport* report) {
  if (!key) return fail(StoreErrorKind::database_key_error);
  // Checked first so that a path naming no file creates no directory.
  if (!names_a_file(path)) return fail(StoreErrorKind::invalid_selection);
  WorkspaceOpenReport local;
  WorkspaceOpenReport& out = report ? *report : local;
  out = WorkspaceOpenReport{};

  const bool existing = is_existing_workspace(path);
  if (existing) {
    if (auto s = precheck_existing_file(path, key); !s) return fail(s.error());
  }
  if (auto s = create_private_directories(path.parent_path()); !s) return fail(s.error());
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
  Store store = Store::build(std::move(config));

  {
    // One connection under the writer mutex serves every step up to the
    // maintenance; both are released before the layer check.
    auto guard = store.writer_lock().lock();
    if (!guard) return fail(guard.error());
    auto conn = open_graph_connection(store, ChangeTrackingMode::untracked);
    if (!conn) return fail(conn.error());
    if (!existing) {
      auto inserted = migrate_to_current(**conn, false, kCurrentSchemaVersion);
      if (!inserted) return fail(inserted.error());
      out.default_rows_inserted = *inserted;
    } else if (auto s = prepare_existing_file(store, **conn, ladder, out); !s) {
      return fail(s.error());
    }
  }
  // A new file has nothing to verify or maintain.
  if (!existing) return store;
  if (auto s = rebuild_stale_group_layer(store); !s) return fail(s.error());
  return store;
}

StoreResult<Store> open_workspace_store_from_bytes(std::string_view path_bytes, std::shared_ptr<KeyRecord> key) {
  std::filesystem::path owned{std::string(path_bytes)};
  return open_workspace_store(owned, std::move(key), static_upgrade_ladder());
}

}  // namespace velk::graph
