#pragma once
// The replay of a stored Telegram export that an earlier import already
// wrote: what only the archive knows and the first import may not have
// recorded (the owner's bio, address-book added dates, phone-call outcomes)
// is committed in batches of its own, and the frequent contacts come back
// to the caller. It closes a duplicate import whose artifact's call metadata
// was never checked.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velk-graph/src/ingest/artifacts/import_attempts.h"
#include "velk-graph/src/ingest/artifacts/import_progress.h"
#include "velk-graph/src/ingest/import_sink/archive_follow_ups.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// Records per committed replay batch.
inline constexpr std::size_t kReplayBatchRecords = 1000;

// Verifies the stored bytes ("artifact_integrity_error" when they do not
// match), then walks the export once. Answers the frequent contacts, or
// none when the export has no such section.
StoreResult<std::optional<std::vector<import_sink::TopPeerEntry>>> replay_telegram_archive(
    const Store& store, std::string_view artifact_id, std::int64_t account_id, const import_sink::FollowUpRun& run,
    std::size_t batch_records = kReplayBatchRecords);

struct DuplicateCompletion {
  const Store& store;
  std::string_view artifact_id;
  std::string_view attempt_id;
  std::uint64_t total_bytes = 0;
  std::uint64_t record_total = 0;
  RunProgressState& progress_state;
  CancelFlags stop_chain;
  const std::atomic<bool>& pause_requested;
  ImportProgressTarget& progress;
  RetryClock& clock;
};

// Nothing when the artifact's call metadata was checked already (the
// capture stored the attempt as 'duplicate'); otherwise the replay, the
// artifact's metadata marked checked, and the attempt 'duplicate' again
// with its completion time.
StoreStatus complete_duplicate_telegram_archive(const DuplicateCompletion& run);

}  // namespace velk::graph
