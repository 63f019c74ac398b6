#pragma once
// The short write transactions that follow a Telegram archive import: the
// replay of what only the archive knows (owner bio, contact added dates,
// call outcomes) and the closing step that stores the frequent contacts and
// marks the archive's call metadata as checked. Both take the import slot,
// retry while the engine is busy, count what they committed and keep the
// run's progress current. Also the per-stage timing of imports.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk-graph/src/ingest/artifacts/import_attempts.h"
#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"
#include "velk-graph/src/ingest/import_sink/export_owner.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph::import_sink {

inline constexpr std::chrono::milliseconds kImportSlotWait{250};
inline constexpr std::chrono::milliseconds kImportSlotPoll{10};
// The change mask published when an archive's checked flag changes.
inline constexpr std::uint32_t kArchiveMetadataChange = 4096;

// The held import slot; released when dropped.
class ImportSlot {
 public:
  ImportSlot(ImportSlot&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  ImportSlot& operator=(ImportSlot&&) = delete;
  ~ImportSlot() {
    if (flag_ != nullptr) flag_->store(false, std::memory_order_release);
  }

 private:
  friend StoreResult<ImportSlot> acquire_import_slot(std::atomic<bool>&, const CancelFlags&, bool, RetryClock&);
  explicit ImportSlot(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_;
};

// Waits up to 250 ms for the slot (polling every 10 ms), or tries once when
// `wait` is false. A set token gives "cancelled", a held slot "busy".
StoreResult<ImportSlot> acquire_import_slot(std::atomic<bool>& slot, const CancelFlags& tokens, bool wait = true,
                                            RetryClock& clock = system_retry_clock());

struct ArchiveContact {
  std::string identity_external_id;
  std::int64_t added_at = 0;
};
struct ArchiveCall {
  std::string chat_external_id;
  std::string message_external_id;
  std::string content_hash;
  std::string payload_metadata_json;
};
struct TelegramArchiveDetails {
  std::optional<std::pair<std::string, std::string>> bio;  // (subject, text)
  std::vector<ArchiveContact> contacts;
  std::vector<ArchiveCall> calls;
};

// The run's shared progress and cancellation.
struct FollowUpRun {
  RunProgressState& progress;
  CancelFlags tokens;
  std::optional<std::string> attempt_id;
  RetryClock* clock = nullptr;  // the system clock when null
};

// The account of a ready Telegram archive artifact whose call metadata is
// still unchecked; nothing otherwise.
StoreResult<std::optional<std::int64_t>> telegram_archive_needs_call_check(Connection& connection,
                                                                           std::string_view artifact_id);

// Both answer the run's new committed count.
StoreResult<std::uint64_t> replay_telegram_archive_details(const Store& store, std::string_view artifact_id,
                                                           std::int64_t account_id,
                                                           const TelegramArchiveDetails& details,
                                                           const FollowUpRun& run);
StoreResult<std::uint64_t> finish_telegram_archive_metadata(const Store& store, std::string_view artifact_id,
                                                            const std::optional<std::vector<TopPeerEntry>>& top_peers,
                                                            const FollowUpRun& run);

struct StageTiming {
  std::int64_t mean_ms = 0;
  std::int64_t samples = 0;
};
StoreResult<std::optional<StageTiming>> read_stage_timing(Connection& connection, std::string_view kind,
                                                          std::string_view stage);
// The mean weighs the earlier mean at most four times the new sample.
// `kind` and `stage`: 1 to 64 of [a-z0-9_], else "invalid_selection".
StoreStatus record_stage_timing(const Store& store, std::string_view kind, std::string_view stage,
                                std::uint64_t elapsed_ms, std::uint64_t rows, std::int64_t updated_at);

}  // namespace velk::graph::import_sink
