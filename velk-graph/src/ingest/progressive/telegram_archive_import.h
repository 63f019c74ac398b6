#pragma once
// Importing a stored Telegram export into the graph, in two forms with one
// sink (`import_sink::TelegramImportContext`):
// - `import_telegram_artifact`: the whole export in one transaction (the
//   rebuild of a stored artifact);
// - `import_telegram_archive_chats`: in slices, each its own short write
//   transaction, read by a reader thread that hands one slice at a time to
//   the committing loop; every committed slice stays, a stopped run leaves
//   the attempt 'partial' and a new run starts again from the first byte,
//   rewriting what was committed in place.
// The queued import of an export file (`import_queued_telegram_archive`,
// in telegram_queued_import.h) captures the bytes and then runs the sliced
// form.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/ingest/artifacts/import_attempts.h"
#include "velk-graph/src/ingest/artifacts/import_progress.h"
#include "velk-graph/src/ingest/import_sink/export_reader.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

using TelegramExportSummary = import_sink::ExportReadOutcome;

// The counting pass over a stored export. An export naming no owner is
// "owner_invariant".
StoreResult<TelegramExportSummary> summarize_telegram_artifact(const Store& store, std::string_view artifact_id,
                                                               const CancelFlags& stop_chain);

// "Has a contact list": at least one address-book row with a phone, the same
// test in every import so that all make the same accounts.
inline bool has_contact_list(const TelegramExportSummary& summary) { return summary.contacts > 0; }

struct TelegramArtifactImport {
  TelegramExportSummary summary;
  std::uint64_t identities_found = 0;
};

using ProgressPublish = std::function<void(const ImportProgress&)>;

// The whole stored export in one transaction (BEGIN IMMEDIATE) under the
// store's writer and import flag; then, in a second transaction, the
// artifact's counters and the attempt 'completed'. A failure or a stop rolls
// everything back ("cancelled" whenever a stop flag is set); the attempt's
// final state is then the caller's. A second run over an artifact already
// under import is "busy".
StoreResult<TelegramArtifactImport> import_telegram_artifact(const Store& store, std::string_view artifact_id,
                                                             const CancelFlags& stop_chain,
                                                             const ProgressPublish& publish, std::uint64_t total_bytes,
                                                             std::string_view attempt_id);

struct SlicedImportRun {
  const Store& store;
  std::string artifact_id;
  std::string attempt_id;
  std::uint64_t total_bytes = 0;
  CancelFlags stop_chain;
  const std::atomic<bool>& pause_requested;
  RunProgressState& progress_state;
  ImportProgressTarget& progress;
  // Records per slice, clamped to 1..1000.
  std::size_t slice_size = 1000;
  RetryClock& clock;
};

// The set-up transaction, every slice, and the final transaction that
// promotes the staged ranges and writes the frequent contacts. Answers the
// Telegram account. The attempt is left 'partial'; completing it is the
// caller's.
StoreResult<std::int64_t> import_telegram_archive_chats(const SlicedImportRun& run,
                                                        const TelegramExportSummary& summary);

// Sets the artifact's account and counters and the attempt 'completed' in
// one immediate transaction. A count that does not fit is "record_limit".
StoreStatus complete_telegram_artifact(Connection& connection, std::string_view artifact_id,
                                       std::string_view attempt_id, std::int64_t account_id,
                                       const TelegramExportSummary& summary, std::uint64_t identities,
                                       std::int64_t now);

// Keeps a second run off an artifact that one run is importing: the
// staging rows of one would be deleted by the other.
class ArtifactImportClaim {
 public:
  static StoreResult<ArtifactImportClaim> take(std::string_view artifact_id);
  ArtifactImportClaim(ArtifactImportClaim&& other) noexcept : artifact_id_(std::move(other.artifact_id_)) {
    other.artifact_id_.reset();
  }
  ArtifactImportClaim& operator=(ArtifactImportClaim&&) = delete;
  ~ArtifactImportClaim();

 private:
  explicit ArtifactImportClaim(std::string artifact_id) : artifact_id_(std::move(artifact_id)) {}
  std::optional<std::string> artifact_id_;
};

}  // namespace velk::graph
