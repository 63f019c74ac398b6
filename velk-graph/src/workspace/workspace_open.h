#pragma once
// Opening the workspace: the one way the desktop process (and the tools that
// work on workspace files of their own) gets its `Store`. A new or empty file
// receives the complete current schema; a file at an older supported version
// is backed up beside itself and upgraded in place; every existing file is
// verified against the stored description of the current schema and gets the
// small maintenance every opening performs. All writes of the opening happen
// before the `Store` is handed out.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "velk-graph/src/storage/disk_space.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/migration/upgrade_ladder.h"
#include "velk-graph/src/storage/open_connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// What an opening may stand in for the in-place upgrade. The versions (251 up
// to 272), the steps and the stored schema descriptions are the fixed ones of
// the upgrade ladder; a caller chooses the free-space probe of the recovery
// backup and the hook told when a schema matches only without its key sets.
struct UpgradeLadder {
  FreeSpaceProbe free_space = free_disk_space;
  KeySetDriftHook key_set_drift;
  // How long an opening that must create or upgrade the file waits for
  // another process doing the same before it answers "busy".
  std::chrono::milliseconds lock_wait{kBusyTimeoutMs};
};

// The exclusive advisory lock on the lock file beside a workspace file (its
// name followed by ".lock", mode 0600), held while the file is created or
// upgraded so that two processes never build or upgrade one file at once.
// The lock file is removed when the lock is released; a waiter that then
// finds it has locked a removed file tries again on the new one.
class WorkspaceFileLock {
 public:
  WorkspaceFileLock() = default;
  ~WorkspaceFileLock() { release(); }
  WorkspaceFileLock(WorkspaceFileLock&& other) noexcept;
  WorkspaceFileLock& operator=(WorkspaceFileLock&& other) noexcept;
  WorkspaceFileLock(const WorkspaceFileLock&) = delete;
  WorkspaceFileLock& operator=(const WorkspaceFileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  friend StoreResult<WorkspaceFileLock> lock_workspace_file(const std::filesystem::path&, std::chrono::milliseconds);
  WorkspaceFileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// The lock file of the workspace file at `workspace`.
std::filesystem::path workspace_lock_file(const std::filesystem::path& workspace);

// Takes the lock, trying again every 10 ms for at most `wait`: "busy" when
// another holder keeps it that long; "io_error" when the lock file cannot be
// made or is not a regular file of this account (a link is not followed).
StoreResult<WorkspaceFileLock> lock_workspace_file(const std::filesystem::path& workspace,
                                                   std::chrono::milliseconds wait);

// Refuses a workspace file that is not this account's, and a "-wal", "-shm"
// or "-journal" companion that is not a regular file of this account (a link
// planted there is never followed): "io_error". Missing files pass.
StoreStatus check_workspace_file_owner(const std::filesystem::path& workspace);

// Brings the workspace file and its existing companions to mode 0600.
// "io_error" when one cannot be changed.
StoreStatus make_workspace_files_private(const std::filesystem::path& workspace);

// The ladder of the application: the real free-space probe and a drift hook
// that writes the warning "workspace UNIQUE/PK key sets differ from the
// golden" (event "schema_keyset_drift") as one JSON line to standard error.
const UpgradeLadder& static_upgrade_ladder();

// Where the time of one opening went, in whole microseconds of the monotonic
// clock. Cheap enough to fill at every opening; a phase that did not run
// stays zero.
struct WorkspaceOpenTimings {
  // Looking at the file and the pre-check on the probe connection.
  std::uint64_t probe_us = 0;
  // Opening the first connection of the store.
  std::uint64_t first_connection_us = 0;
  // The migration runner: the claim-run index check and the ensure chain.
  std::uint64_t ensure_chain_us = 0;
  // Describing the live schema and comparing it with the stored digests.
  std::uint64_t verification_us = 0;
  // The X address backfill and the identity watch clearing.
  std::uint64_t maintenance_us = 0;
  // The group-layer staleness check (and its rebuild when stale).
  std::uint64_t layer_check_us = 0;
  // The whole call.
  std::uint64_t total_us = 0;
};

// What an opening did beyond handing out the store.
struct WorkspaceOpenReport {
  // The ensure chain had to insert at least one singleton default row.
  bool default_rows_inserted = false;
  // The recovery backup taken before an upgrade (kept after it).
  std::optional<std::filesystem::path> recovery_backup;
  std::uint64_t upgrade_steps_applied = 0;
  // X profile addresses recorded by the backfill.
  std::size_t twitter_addresses_backfilled = 0;
  WorkspaceOpenTimings timings;
};

// Opens (creating or upgrading) the workspace file at `path` with the shared
// workspace key. The store: no expected version, per-row change tracking,
// the file's shared state from the store file registry, up to 6 idle
// connections, read-write, writers wait without limit.
//
// Failures: "workspace_schema_obsolete" for an existing file that is neither
// at 251-271 nor a sound version-272 file; the connection errors (for example
// "database_key_error"); "io_error" when the directory cannot be made or
// canonicalised; "invalid_selection" for a path that names no file;
// "internal_error" for a poisoned writer lock; "workspace_migration_failed"
// (or the environment failure's own kind, e.g. "insufficient_disk_space")
// when the upgrade cannot run; "workspace_schema_mismatch" when the current
// schema is not the stored one; "record_limit" for more than 250,000 X
// identities to backfill; the writer lock's outcome for the layer rebuild.
// A null key is "database_key_error".
StoreResult<Store> open_workspace_store(const std::filesystem::path& path, std::shared_ptr<KeyRecord> key,
                                        const UpgradeLadder& ladder, WorkspaceOpenReport* report = nullptr);

// For the backup and reset code, which hold the path as bytes: copies them
// into an owned path and opens with the application's ladder.
StoreResult<Store> open_workspace_store_from_bytes(std::string_view path_bytes, std::shared_ptr<KeyRecord> key);

// The probe handle of an existing file: read-only, untracked, no expected
// version, `max_idle` idle connections, the file's shared state from the
// registry, writers wait without limit. "invalid_selection" unless `path`
// names an existing, non-empty regular file (links followed).
StoreResult<Store> open_existing_store_handle(const std::filesystem::path& path, std::shared_ptr<KeyRecord> key,
                                              std::size_t max_idle);

// A connection of the store's pool in the given tracking mode. On a pool
// without idle connections (a store just built) this opens a new one; the
// pool counts the open and its time. "busy" while the pool's gate is closed.
StoreResult<PooledConnection> open_graph_connection(const Store& store, ChangeTrackingMode mode);

}  // namespace velk::graph
