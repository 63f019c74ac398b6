#pragma once
// The store handle: the one door to the encrypted workspace database. Cheap to
// clone; all clones of one opened workspace share the connection pool, the
// writer lock, the per-file gate state and the key record.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "velk-graph/src/storage/change_tracker.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/owned_snapshot.h"
#include "velk-graph/src/storage/store_shared_state.h"
#include "velk-graph/src/writer_gate/writer_lock.h"

namespace velk::graph {

class ImportGate;

// Idle connections kept by the workspace store and by a read-only store made
// when the workspace opens.
inline constexpr std::size_t kWorkspaceMaxIdle = 6;
inline constexpr std::size_t kReadOnlyMaxIdle = 2;

struct StoreConfig {
  std::filesystem::path path;
  SecretString key_text;
  // The key record to share with other stores of the same key (its derived
  // raw keys are then reused); when set, `key_text` is ignored.
  std::shared_ptr<KeyRecord> key_record;
  bool read_only = false;
  std::size_t max_idle = kWorkspaceMaxIdle;
  std::optional<std::int64_t> expected_version;
  ChangeTrackingMode tracking_mode = ChangeTrackingMode::untracked;
  std::uint32_t tracking_mask = 0;
  WriterWaitMode writer_wait = WriterWaitMode::unlimited;
  std::shared_ptr<ChangeTracker> change_tracker;   // optional
  std::shared_ptr<ImportGate> import_gate;         // the file's shared state; a new one when absent
  std::optional<FileIdentity> file_identity;       // fixed identity; else read from the path
  std::shared_ptr<OwnedSnapshot> snapshot;         // read a private copy instead of `path`
};

class Store {
 public:
  static Store build(StoreConfig config);

  // A pooled connection: reused when possible, else opened and keyed. Fails
  // with "invalid_selection" when a snapshot copy changed, "busy" while the
  // pool is closed, "workspace_schema_obsolete" on a version mismatch.
  StoreResult<PooledConnection> connection() const;
  // A new configured engine connection outside the pool.
  StoreResult<Connection> open_connection() const;

  const std::filesystem::path& path() const { return *path_; }
  bool read_only() const { return read_only_; }
  WriterWaitMode writer_wait() const { return writer_wait_; }
  ChangeTrackingMode tracking_mode() const { return tracking_mode_; }
  std::uint32_t tracking_mask() const { return tracking_mask_; }
  std::optional<std::int64_t> expected_version() const { return expected_version_; }
  ConnectionPool& pool() const { return *pool_; }
  const std::shared_ptr<ConnectionPool>& pool_ptr() const { return pool_; }
  WriterLock& writer_lock() const { return *writer_mutex_; }
  ImportGate& import_gate() const { return *import_gate_; }
  const std::shared_ptr<ImportGate>& import_gate_ptr() const { return import_gate_; }
  KeyRecord& key_record() const { return *key_; }
  const std::shared_ptr<OwnedSnapshot>& snapshot() const { return snapshot_; }
  StoreGenerations generations() const { return pool_->generations(); }

  // The flag long readers check between steps (`ensure_not_cancelled`).
  StoreSharedState& shared_state() const { return *shared_; }
  void cancel() const { cancel_flag_->store(true); }
  bool cancel_requested() const { return cancel_flag_->load(); }

  Store with_writer_wait(WriterWaitMode mode) const;
  Store with_expected_version(std::optional<std::int64_t> version) const;

 private:
  friend std::optional<Store> store_handle_with_added_flags(const Store&, std::uint32_t);
  friend StoreResult<Store> open_readonly_store(const Store&);
  Store() = default;

  std::optional<std::int64_t> expected_version_;
  ChangeTrackingMode tracking_mode_ = ChangeTrackingMode::untracked;
  std::uint32_t tracking_mask_ = 0;
  std::shared_ptr<const std::filesystem::path> path_;
  std::shared_ptr<KeyRecord> key_;
  std::shared_ptr<WriterLock> writer_mutex_;
  std::shared_ptr<ImportGate> import_gate_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<OwnedSnapshot> snapshot_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  std::shared_ptr<StoreSharedState> shared_;
  bool read_only_ = false;
  WriterWaitMode writer_wait_ = WriterWaitMode::unlimited;
};

// A handle that also reports `bits`: from per-row tracking a fixed-mask clone
// with mask = bits; from a fixed mask a clone with the union, or nothing when
// the bits are already in it; from an untracked handle nothing.
std::optional<Store> store_handle_with_added_flags(const Store& store, std::uint32_t bits);
// The same, falling back to a plain clone.
Store clone_store_handle_with_flags(const Store& store, std::uint32_t bits);

// Closes every idle connection and bumps the generations: connections out now
// are closed when they come back; work that captured the generations or the
// pool's token sees the change.
void invalidate_store_connection(ConnectionPool& pool);

// "cancelled" when the store's shared cancellation flag is set.
StoreStatus ensure_not_cancelled(const Store& store);

// A store for readers that must not write: connections opened read-only with
// query_only, a pool of its own sharing the source's gate and idle setting,
// no change tracker, its own writer lock. A snapshot-backed store is cloned.
StoreResult<Store> open_readonly_store(const Store& store);

}  // namespace velk::graph
