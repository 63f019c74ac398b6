#pragma once
// Opening a backup snapshot: a workspace database file that is not the live
// workspace (a decrypted backup, or a workspace file a restore reads). Before
// any of its rows are read the file must prove to be a sound workspace
// database of the current schema, and it is never written to: a snapshot of
// an older supported version is brought to the current version on a
// temporary copy beside it, which lives exactly as long as the handle.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/migration/upgrade_ladder.h"
#include "velk-graph/src/storage/restore_schema.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// Longest string or blob a snapshot connection reads or makes.
inline constexpr int kSnapshotLengthLimit = 67108864;  // 64 MiB
inline constexpr int kSnapshotBusyTimeoutMs = 5000;
// Virtual-machine steps between two calls of the progress handler.
inline constexpr int kSnapshotProgressSteps = 2000;

// The caller's progress-and-cancel callback, called on the working thread:
// with the per-mille figure at every step of the online copy, with nothing
// every `kSnapshotProgressSteps` engine steps of the checks. Answering true
// asks for cancellation; the running statement is interrupted and the whole
// operation ends with "cancelled".
using SnapshotProgress = std::function<bool(std::optional<int> per_mille)>;
// Builds the in-memory database holding the complete schema a snapshot is
// compared with (normally `build_reference_schema`).
using ReferenceBuilder = std::function<StoreResult<Connection>()>;

// A probed snapshot: the read-only connection to read it through, and its
// user tables with their restore classes.
struct ProbeResult {
  Connection connection;
  std::vector<SchemaTable> tables;
};

// A snapshot opened for a restore. When the snapshot needed an upgrade the
// handle owns the upgraded copy beside it: dropping the handle closes the
// connection and removes the copy and its "-journal", "-wal" and "-shm"
// companions.
class UpgradedSnapshot {
 public:
  UpgradedSnapshot(ProbeResult probe, std::int64_t original_version, std::optional<std::filesystem::path> copy);
  ~UpgradedSnapshot();
  UpgradedSnapshot(UpgradedSnapshot&& other) noexcept;
  UpgradedSnapshot& operator=(UpgradedSnapshot&& other) noexcept;
  UpgradedSnapshot(const UpgradedSnapshot&) = delete;
  UpgradedSnapshot& operator=(const UpgradedSnapshot&) = delete;

  Connection& connection() { return probe_.connection; }
  const std::vector<SchemaTable>& tables() const { return probe_.tables; }
  // The schema version the snapshot had when it was opened.
  std::int64_t original_version() const { return original_version_; }
  // The temporary upgraded copy, when there is one.
  const std::optional<std::filesystem::path>& upgraded_copy() const { return copy_; }

 private:
  void release();

  ProbeResult probe_;
  std::int64_t original_version_ = 0;
  std::optional<std::filesystem::path> copy_;
};

// Opens the snapshot read-only with the workspace key: the parent directory
// is canonicalised, the last path component must be a regular file and is
// never followed as a link, strings and blobs are limited to
// `kSnapshotLengthLimit`, the connection answers queries only, and the
// schema is not trusted to run application code.
// "invalid_selection": no file name, or not a regular file (a link
// included); "io_error": the directory or the file's metadata cannot be read;
// "database_key_error": the key does not open it.
StoreResult<Connection> open_snapshot_file(const std::filesystem::path& path, KeyRecord& key);

// Opens the snapshot and checks, in order: its user_version is
// `expected_version` and its schema equals the reference's (else
// "workspace_recovery_unsupported"); no row is too large to copy; the engine's
// quick check and foreign-key check; the circle storage and labeling checks.
// The first failure is returned.
StoreResult<ProbeResult> probe_store_schema(const std::filesystem::path& path, KeyRecord& key,
                                            const ReferenceBuilder& reference, std::int64_t expected_version,
                                            const SnapshotProgress& progress);

// Probes a current snapshot in place; a snapshot of versions 251 to 271 is
// first copied beside itself (its file name, ".upgrade-", a new identifier,
// ".db"), checked, upgraded and probed there. A version outside these is
// "workspace_recovery_unsupported". Every temporary file is removed on
// failure; the snapshot itself is never modified. `drift_hook` is told when
// the copy's schema matches a version only with its key sets left out.
StoreResult<UpgradedSnapshot> open_snapshot_for_restore(const std::filesystem::path& path, KeyRecord& key,
                                                        const SnapshotProgress& progress,
                                                        const KeySetDriftHook& drift_hook = {});

// Removes the file and its "-journal", "-wal" and "-shm" companions, ignoring
// errors.
void remove_database_files(const std::filesystem::path& path);

}  // namespace velk::graph
