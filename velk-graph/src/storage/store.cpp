#include "velk-graph/src/storage/store.h"

#include <sys/stat.h>

#include "velk-graph/src/storage/open_connection.h"
#include "velk-graph/src/writer_gate/import_gate.h"

namespace velk::graph {

Store Store::build(StoreConfig config) {
  Store store;
  store.expected_version_ = config.expected_version;
  store.tracking_mode_ = config.tracking_mode;
  store.tracking_mask_ = config.tracking_mask;
  store.path_ = std::make_shared<const std::filesystem::path>(config.path);
  store.key_ = config.key_record ? std::move(config.key_record)
                                 : std::make_shared<KeyRecord>(std::move(config.key_text));
  store.writer_mutex_ = std::make_shared<WriterLock>();
  store.import_gate_ = config.import_gate ? config.import_gate : std::make_shared<ImportGate>();
  ConnectionPool::Settings settings;
  settings.gate = make_pool_gate();
  settings.max_idle = make_max_idle(config.max_idle);
  settings.file_identity = config.file_identity;
  settings.change_tracker = config.change_tracker;
  settings.path = config.snapshot ? config.snapshot->path() : config.path;
  store.pool_ = std::make_shared<ConnectionPool>(std::move(settings));
  store.snapshot_ = std::move(config.snapshot);
  store.cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  store.shared_ = std::make_shared<StoreSharedState>();
  store.read_only_ = config.read_only;
  store.writer_wait_ = config.writer_wait;
  return store;
}

StoreResult<Connection> Store::open_connection() const {
  return open_encrypted_connection(OpenTarget{*path_, *key_, snapshot_, read_only_});
}

StoreResult<PooledConnection> Store::connection() const {
  if (snapshot_) {
    if (auto s = snapshot_->check(); !s) return fail(s.error());
  }
  auto conn = pool_->checkout([this] { return open_connection(); }, tracking_mode_, tracking_mask_);
  if (!conn) return conn;
  if (expected_version_) {
    auto version = (*conn)->query_int64("PRAGMA user_version");
    if (!version) return fail(version.error());
    if (*version > *expected_version_) return fail(workspace_newer_than_build());
    if (*version < *expected_version_) return fail(StoreErrorKind::workspace_schema_obsolete);
  }
  return conn;
}

Store Store::with_writer_wait(WriterWaitMode mode) const {
  Store copy = *this;
  copy.writer_wait_ = mode;
  return copy;
}

Store Store::with_expected_version(std::optional<std::int64_t> version) const {
  Store copy = *this;
  copy.expected_version_ = version;
  return copy;
}

std::optional<Store> store_handle_with_added_flags(const Store& store, std::uint32_t bits) {
  switch (store.tracking_mode_) {
    case ChangeTrackingMode::untracked:
      return std::nullopt;
    case ChangeTrackingMode::per_row: {
      Store copy = store;
      copy.tracking_mode_ = ChangeTrackingMode::fixed_mask;
      copy.tracking_mask_ = bits;
      return copy;
    }
    case ChangeTrackingMode::fixed_mask: {
      if ((store.tracking_mask_ & bits) == bits) return std::nullopt;
      Store copy = store;
      copy.tracking_mask_ = store.tracking_mask_ | bits;
      return copy;
    }
  }
  return std::nullopt;
}

Store clone_store_handle_with_flags(const Store& store, std::uint32_t bits) {
  if (auto handle = store_handle_with_added_flags(store, bits)) return *handle;
  return store;
}

void invalidate_store_connection(ConnectionPool& pool) { pool.invalidate(); }

StoreStatus ensure_not_cancelled(const Store& store) {
  if (store.cancel_requested()) return fail(StoreErrorKind::cancelled);
  return {};
}

StoreResult<Store> open_readonly_store(const Store& store) {
  if (store.snapshot_) return store;
  struct stat st {};
  if (::stat(store.path_->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return fail(StoreErrorKind::invalid_selection);
  }
  Store ro;
  ro.expected_version_ = std::nullopt;
  ro.tracking_mode_ = ChangeTrackingMode::untracked;
  ro.tracking_mask_ = 0;
  ro.path_ = store.path_;
  ro.key_ = store.key_;
  ro.writer_mutex_ = std::make_shared<WriterLock>();
  ro.import_gate_ = std::make_shared<ImportGate>();
  ConnectionPool::Settings settings;
  settings.gate = store.pool_->settings().gate;
  settings.max_idle = store.pool_->settings().max_idle;
  settings.file_identity = std::nullopt;
  settings.path = *store.path_;
  ro.pool_ = std::make_shared<ConnectionPool>(std::move(settings));
  ro.snapshot_ = nullptr;
  ro.cancel_flag_ = store.cancel_flag_;
  ro.shared_ = std::make_shared<StoreSharedState>();
  ro.read_only_ = true;
  ro.writer_wait_ = WriterWaitMode::unlimited;
  return ro;
}

}  // namespace velk::graph
