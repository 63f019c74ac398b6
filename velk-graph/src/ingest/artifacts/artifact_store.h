#pragma once
// The stored export files: deleting an artifact in small batches, checking
// its chunks against its digest, the small reads imports need, the summary of
// an exact duplicate, the chunk source the export readers pull from, and the
// mapping of failures met while a run is being stopped.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

using import_sink::CancelFlags;

// Chunks removed by one delete statement; each statement commits on its own
// so the writer is never held for a whole file.
inline constexpr std::int64_t kArtifactDeleteBatch = 16;

// One batch: deletes up to 16 of the artifact's lowest ordinals and answers
// how many went.
StoreResult<std::int64_t> delete_artifact_chunk_batch(Connection& connection, std::string_view artifact_id);
// Deletes the chunks batch by batch, then the blob row. Refused with
// "internal_error" inside a transaction (nothing deleted). A failing batch
// ends the call; chunks already deleted stay deleted.
StoreStatus delete_artifact_on_connection(Connection& connection, std::string_view artifact_id);
StoreStatus delete_artifact(const Store& store, std::string_view artifact_id);

// True for the standard UUID text forms: hyphenated, 32 plain digits, in
// braces, or after "urn:uuid:"; hexadecimal digits of either case.
bool is_uuid_text(std::string_view text);

struct ArtifactVerification {
  std::string artifact_id;
  std::optional<std::string> content_hash;
  std::int64_t expected_bytes = 0;
  std::uint64_t observed_bytes = 0;
  std::uint64_t observed_chunks = 0;
  std::int64_t verified_at = 0;
  bool corrupt = false;
  bool hash_matches = false;
  bool size_matches = false;
  bool chunks_contiguous = true;
};

// Streams the chunks of a ready artifact through the digest. An id that is
// not a UUID text (or longer than 64 bytes), or an artifact that is unknown
// or still capturing, is "invalid_selection".
StoreResult<ArtifactVerification> verify_artifact_chunks(const Store& store, std::string_view artifact_id);

struct ArtifactMessageSummary {
  std::optional<std::string> content_hash;
  std::int64_t created_at = 0;
  std::int64_t observed_messages = 0;
};
StoreResult<ArtifactMessageSummary> read_artifact_message_summary(Connection& connection,
                                                                  std::string_view artifact_id);

// Whether the evidence an import recorded for the artifact is still whole:
// the address-book rows it counted, a complete current revision for every
// message it observed, and for a WhatsApp artifact the four stored counts.
// An unknown artifact is "database_error".
StoreResult<bool> evaluate_artifact_evidence_completeness(Connection& connection, std::string_view artifact_id);
// None when the artifact was never imported to the end ('completed' or
// 'duplicate' attempt); otherwise the check above.
StoreResult<std::optional<bool>> artifact_evidence_completeness(Connection& connection,
                                                                std::string_view artifact_id);

// The account an outer query joins to its selected Telegram snapshot by.
enum class SnapshotAccount : std::uint8_t {
  call_replay_target,    // "target.account_id"
  evidence_pack_account  // "a.id"
};
inline constexpr int kTelegramCallReplayVersion = 5;
// The subquery picking the account's selected Telegram snapshot.
std::string selected_snapshot_query(SnapshotAccount account);

struct ImportSummary {
  std::string attempt_id;
  std::string artifact_id;
  std::vector<std::string> warnings;
  std::uint64_t chats_processed = 0;
  std::uint64_t messages_processed = 0;
  std::uint64_t identities_found = 0;
  std::uint64_t unknown_fields = 0;
  std::uint64_t unknown_chat_types = 0;
  bool duplicate = false;
  bool unknown_present = false;
};
// The summary of a file whose content was already imported: the stored
// counts with the one warning "exact_duplicate_reused".
StoreResult<ImportSummary> duplicate_import_summary(const Store& store, std::string_view artifact_id,
                                                    std::string_view attempt_id);

// The chunks of stored artifacts, read from the workspace one at a time.
class StoreChunkSource final : public import_sink::ArtifactChunkSource {
 public:
  explicit StoreChunkSource(Store store) : store_(std::move(store)) {}
  StoreResult<std::optional<std::string>> fetch(std::string_view artifact_id, std::uint64_t ordinal) override;

 private:
  Store store_;
};

// A fresh reader over the artifact's stored chunks, on its own store handle.
std::unique_ptr<import_sink::ArtifactChunkReader> new_artifact_chunk_reader(const Store& store,
                                                                            std::string artifact_id,
                                                                            CancelFlags flags);

// A stored artifact as its readers hold it.
struct ArtifactHandle {
  Store store;
  std::string artifact_id;
  std::uint64_t byte_size = 0;
};

// A byte window over a stored artifact; its user reads it.
struct ArtifactRange {
  ArtifactHandle artifact;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  std::string buffer;
};

// The window [offset, offset + length) at position 0; one that overflows or
// passes the artifact's end is the input error "invalid artifact range".
StoreResult<ArtifactRange> open_artifact_range(ArtifactHandle artifact, std::uint64_t offset, std::uint64_t length);

// "cancelled" when any of the run's flags is set (the failure is dropped),
// else the failure itself.
StoreError cancelled_or(StoreError error, const CancelFlags& flags);

// Writes one line to standard error when the failure came from the engine;
// answers the failure unchanged.
StoreError report_import_sqlite_failure(StoreError error);

}  // namespace velk::graph
