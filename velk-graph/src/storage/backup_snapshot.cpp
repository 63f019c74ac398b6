#include "velk-graph/src/storage/backup_snapshot.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "velk-graph/src/storage/circle_storage_validation.h"
#include "velk-graph/src/storage/labeling_store_integrity.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/open_connection.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/src/storage/table_copy.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;

constexpr int kSnapshotOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
constexpr std::string_view kUpgradeInfix = ".upgrade-";
constexpr std::string_view kPartialSuffix = ".partial.db";
constexpr std::string_view kFinalSuffix = ".db";

// ---- opening ----

// The canonical directory joined with the file name; the file name itself is
// kept as it is, so a link there is seen, not followed.
StoreResult<fs::path> canonical_snapshot_path(const fs::path& path) {
  if (!path.has_filename()) return fail(StoreErrorKind::invalid_selection);
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::path directory = fs::canonical(parent, ec);
  if (ec) return fail(StoreError::io(ec.value(), "canonicalise snapshot directory"));
  return directory / path.filename();
}

StoreStatus require_regular_file(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(StoreError::io(errno, "snapshot file metadata"));
  if (!S_ISREG(info.st_mode)) return fail(StoreErrorKind::invalid_selection);
  return {};
}

StoreStatus apply_snapshot_profile(Connection& connection) {
  sqlite3_limit(connection.handle(), SQLITE_LIMIT_LENGTH, kSnapshotLengthLimit);
  if (auto s = connection.exec("PRAGMA query_only = ON;"); !s) return s;
  return connection.exec("PRAGMA trusted_schema = OFF;");
}

StoreResult<Connection> open_canonical_snapshot(const fs::path& canonical, KeyRecord& key) {
  if (auto s = require_regular_file(canonical); !s) return fail(s.error());
  KeyedOpenOptions options;
  options.flags = kSnapshotOpenFlags;
  options.busy_timeout_ms = kSnapshotBusyTimeoutMs;
  options.profile = apply_snapshot_profile;
  return open_keyed_connection(canonical, key, options);
}

// ---- cancellation ----

// The caller's callback and whether it has asked for cancellation, shared by
// every connection and copy of one operation.
struct CancelWatch {
  const SnapshotProgress& progress;
  bool cancelled = false;

  bool ask(std::optional<int> per_mille) {
    if (!cancelled && progress && progress(per_mille)) cancelled = true;
    return cancelled;
  }
  // Any failure after a cancellation request is the cancellation.
  StoreError settle(StoreError error) const {
    return cancelled ? StoreError::make(StoreErrorKind::cancelled) : std::move(error);
  }
};

int progress_handler(void* context) { return static_cast<CancelWatch*>(context)->ask(std::nullopt) ? 1 : 0; }

// Installs the watch as the connection's progress handler for the lifetime
// of this object. Declared after the connection it serves, so it is removed
// before the connection closes.
class ProgressScope {
 public:
  ProgressScope(Connection& connection, CancelWatch& watch) : db_(connection.handle()) {
    sqlite3_progress_handler(db_, kSnapshotProgressSteps, progress_handler, &watch);
  }
  ~ProgressScope() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  sqlite3* db_;
};

// ---- probe ----

StoreStatus check_every_row_size(Connection& connection, const std::vector<SchemaTable>& tables) {
  for (const auto& table : tables) {
    auto columns = table_columns(connection, table.name);
    if (!columns) return fail(columns.error());
    std::vector<std::string> names;
    for (auto& column : *columns) {
      if (column.hidden == 0) names.push_back(std::move(column.name));
    }
    if (auto s = check_row_sizes(connection, table.name, names); !s) return s;
  }
  return {};
}

StoreResult<ProbeResult> probe_checks(Connection& connection, const ReferenceBuilder& reference,
                                      std::int64_t expected_version) {
  auto version = read_user_version(connection);
  if (!version) return fail(version.error());
  if (*version != expected_version) return fail(StoreErrorKind::workspace_recovery_unsupported);

  auto reference_db = reference ? reference() : build_reference_schema();
  if (!reference_db) return fail(reference_db.error());
  if (auto s = compare_schema_to_reference(connection, *reference_db); !s) {
    if (s.error().kind == StoreErrorKind::schema_error) return fail(StoreErrorKind::workspace_recovery_unsupported);
    return fail(s.error());
  }

  auto tables = list_schema_tables(connection);
  if (!tables) return fail(tables.error());
  if (auto s = check_every_row_size(connection, *tables); !s) return fail(s.error());
  if (auto s = quick_check(connection); !s) return fail(s.error());
  if (auto s = foreign_key_check(connection); !s) return fail(s.error());
  if (auto s = validate_circle_storage(connection); !s) return fail(s.error());
  if (auto s = check_labeling_store_integrity(connection); !s) return fail(s.error());
  return ProbeResult{Connection(), std::move(*tables)};
}

StoreResult<ProbeResult> probe_with_watch(const fs::path& path, KeyRecord& key, const ReferenceBuilder& reference,
                                          std::int64_t expected_version, CancelWatch& watch) {
  auto connection = open_snapshot_file(path, key);
  if (!connection) return fail(watch.settle(connection.error()));
  StoreResult<ProbeResult> result = [&]() -> StoreResult<ProbeResult> {
    ProgressScope scope(*connection, watch);
    if (watch.cancelled) return fail(StoreErrorKind::cancelled);
    return probe_checks(*connection, reference, expected_version);
  }();
  if (!result) return fail(watch.settle(result.error()));
  if (watch.cancelled) return fail(StoreErrorKind::cancelled);
  result->connection = std::move(*connection);
  return result;
}

// ---- the upgraded copy ----

// A failure of the copy or its upgrade is classified as an upgrade failure
// (environment failures keep their kind, anything else becomes
// "workspace_migration_failed"), except where a step names its own kind.
std::unexpected<StoreError> classified(const StoreError& error) { return fail(classify_upgrade_error(error)); }

// Copies the snapshot into the partial file, checks the copy and gives it its
// final name.
StoreStatus make_checked_copy(const fs::path& snapshot, KeyRecord& key, std::int64_t version, OwnedDatabaseFile& copy,
                              const fs::path& final_path, CancelWatch& watch) {
  {
    auto source = open_keyed_file(snapshot, key, true);
    if (!source) return classified(source.error());
    if (auto s = create_private_file(copy.path); !s) return classified(s.error());
    copy.created = true;
    auto destination = open_keyed_file(copy.path, key, false);
    if (!destination) return classified(destination.error());
    std::atomic<bool> cancel{watch.cancelled};
    auto sink = [&watch](int per_mille) { return watch.ask(per_mille); };
    if (auto s = copy_database(*source, *destination, sink, cancel); !s) return classified(s.error());
    if (auto s = checkpoint_and_leave_wal(*destination); !s) return classified(s.error());
  }  // both closed here
  if (auto s = require_no_wal_companions(copy.path); !s) return classified(s.error());
  {
    auto reopened = open_keyed_file(copy.path, key, true);
    if (!reopened) return classified(reopened.error());
    ProgressScope scope(*reopened, watch);
    auto copied_version = read_user_version(*reopened);
    if (!copied_version) return classified(copied_version.error());
    if (*copied_version != version) return fail(StoreErrorKind::workspace_recovery_unsupported);
    if (auto s = integrity_check(*reopened); !s) {
      // The check's own refusal is "schema_error"; an engine failure is classified.
      if (s.error().kind == StoreErrorKind::schema_error) return s;
      return classified(s.error());
    }
  }
  if (std::rename(copy.path.c_str(), final_path.c_str()) != 0) {
    return fail(StoreError::io(errno, "rename upgraded snapshot copy"));
  }
  copy.path = final_path;  // from here on the copy is removed under its final name
  if (auto s = sync_parent_directory(final_path); !s) return classified(s.error());
  if (auto s = sync_file(final_path); !s) return classified(s.error());
  return {};
}

StoreStatus upgrade_copy(const fs::path& copy, KeyRecord& key, std::int64_t version, CancelWatch& watch,
                         const KeySetDriftHook& drift_hook) {
  auto connection = open_keyed_file(copy, key, false);
  if (!connection) return classified(connection.error());
  ProgressScope scope(*connection, watch);
  if (auto s = verify_starting_schema(*connection, version, drift_hook); !s) return classified(s.error());
  std::uint64_t steps_applied = 0;
  if (auto s = run_upgrade_ladder(*connection, steps_applied, drift_hook); !s) return classified(s.error());
  auto upgraded = read_user_version(*connection);
  if (!upgraded) return classified(upgraded.error());
  if (*upgraded != kCurrentSchemaVersion) return fail(StoreErrorKind::workspace_migration_failed);
  return {};
}

StoreResult<UpgradedSnapshot> open_upgraded(const fs::path& snapshot, KeyRecord& key, std::int64_t version,
                                            CancelWatch& watch, const KeySetDriftHook& drift_hook) {
  auto id = new_recovery_backup_id();
  if (!id) return fail(watch.settle(classify_upgrade_error(id.error())));
  const std::string stem = snapshot.filename().string() + std::string(kUpgradeInfix) + *id;
  const fs::path directory = snapshot.parent_path();
  const fs::path final_path = directory / (stem + std::string(kFinalSuffix));

  // Removed (under whichever name it has) unless it is handed on.
  OwnedDatabaseFile copy{directory / (stem + std::string(kPartialSuffix))};
  if (auto s = make_checked_copy(snapshot, key, version, copy, final_path, watch); !s) {
    return fail(watch.settle(s.error()));
  }
  if (auto s = upgrade_copy(final_path, key, version, watch, drift_hook); !s) return fail(watch.settle(s.error()));
  auto probe = probe_with_watch(final_path, key, build_reference_schema, kCurrentSchemaVersion, watch);
  if (!probe) return fail(probe.error());
  copy.created = false;  // the handle owns it now
  return UpgradedSnapshot(std::move(*probe), version, final_path);
}

}  // namespace

// ---- UpgradedSnapshot ----

UpgradedSnapshot::UpgradedSnapshot(ProbeResult probe, std::int64_t original_version,
                                   std::optional<fs::path> copy)
    : probe_(std::move(probe)), original_version_(original_version), copy_(std::move(copy)) {}

UpgradedSnapshot::~UpgradedSnapshot() { release(); }

UpgradedSnapshot::UpgradedSnapshot(UpgradedSnapshot&& other) noexcept
    : probe_(std::move(other.probe_)),
      original_version_(other.original_version_),
      copy_(std::exchange(other.copy_, std::nullopt)) {}

UpgradedSnapshot& UpgradedSnapshot::operator=(UpgradedSnapshot&& other) noexcept {
  if (this != &other) {
    release();
    probe_ = std::move(other.probe_);
    original_version_ = other.original_version_;
    copy_ = std::exchange(other.copy_, std::nullopt);
  }
  return *this;
}

void UpgradedSnapshot::release() {
  probe_.connection.close();  // closed before its file goes
  if (copy_) remove_database_files(*copy_);
  copy_.reset();
}

// ---- operations ----

StoreResult<Connection> open_snapshot_file(const fs::path& path, KeyRecord& key) {
  auto canonical = canonical_snapshot_path(path);
  if (!canonical) return fail(canonical.error());
  return open_canonical_snapshot(*canonical, key);
}

StoreResult<ProbeResult> probe_store_schema(const fs::path& path, KeyRecord& key, const ReferenceBuilder& reference,
                                            std::int64_t expected_version, const SnapshotProgress& progress) {
  CancelWatch watch{progress};
  return probe_with_watch(path, key, reference, expected_version, watch);
}

StoreResult<UpgradedSnapshot> open_snapshot_for_restore(const fs::path& path, KeyRecord& key,
                                                        const SnapshotProgress& progress,
                                                        const KeySetDriftHook& drift_hook) {
  CancelWatch watch{progress};
  auto canonical = canonical_snapshot_path(path);
  if (!canonical) return fail(canonical.error());
  std::int64_t version = 0;
  {
    auto connection = open_canonical_snapshot(*canonical, key);
    if (!connection) return fail(connection.error());
    auto read = read_user_version(*connection);
    if (!read) return fail(read.error());
    version = *read;
  }
  if (version >= kLadderFirstVersion && version < kLadderTargetVersion) {
    return open_upgraded(*canonical, key, version, watch, drift_hook);
  }
  auto probe = probe_with_watch(*canonical, key, build_reference_schema, kCurrentSchemaVersion, watch);
  if (!probe) return fail(probe.error());
  return UpgradedSnapshot(std::move(*probe), version, std::nullopt);
}

void remove_database_files(const fs::path& path) {
  remove_file_quietly(path);
  for (std::string_view suffix : {"-journal", "-wal", "-shm"}) remove_file_quietly(with_suffix(path, suffix));
}

}  // namespace velk::graph
