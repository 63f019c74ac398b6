#pragma once
// Small store services around an import run: the message revision mark
// before the import and the profile recompute requests after it, the
// warnings of an import summary, the plain engine-busy test, the seek rule of
// the reader over a stored artifact, and the status reads and job removal
// the import queue needs.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

StoreResult<std::int64_t> max_message_revision_id(Connection& connection);

// Asks for fresh profiles of the non-owner authors of messages whose current
// revision came after `noted_revision_id`, for persons that already have a
// profile; a running request goes back to pending. Answers the rows
// inserted or changed (0 when no profile was ever built).
StoreResult<std::int64_t> request_profile_recompute_after_import(Connection& connection,
                                                                 std::int64_t noted_revision_id, std::int64_t now);

std::vector<std::string> import_warnings(bool unknown_fields_preserved, bool unknown_chat_types_observed,
                                         bool address_book_rows_without_phone_skipped = false);

// A `database_error` from the engine's plain busy result (extended code 5).
bool is_plain_database_busy(const StoreError& error);

struct ArtifactReaderPosition {
  std::uint64_t length = 0;
  std::uint64_t position = 0;
};
enum class SeekFrom : std::uint8_t { start, end, current };
// Moves the position; a result before 0 or past the length (or an overflow)
// is the input error "invalid artifact seek" and leaves it unchanged.
StoreResult<std::uint64_t> seek_artifact_reader(ArtifactReaderPosition& reader, SeekFrom from, std::int64_t offset);

StoreResult<std::uint64_t> count_account_identities(const Store& store, std::int64_t account_id);
struct RevisionEvidenceCounts {
  std::uint64_t complete = 0;
  std::uint64_t rebuild_required = 0;
  bool operator==(const RevisionEvidenceCounts&) const = default;
};
StoreResult<RevisionEvidenceCounts> count_current_revision_evidence(const Store& store);

// Rebuilds the person group layers unless they were built at the current
// change sequence.
StoreStatus ensure_group_layers_current(const Store& store, std::int64_t now,
                                        std::span<const CancellationToken> flags);

inline constexpr std::chrono::milliseconds kJobDeleteBudget{250};
// Deletes a queued import job within 250 ms in all: a writer lock not
// obtained in time, or a statement still busy, is "busy".
StoreStatus delete_source_import_job(const Store& store, std::string_view job_id);

struct QuotedKeyMatch {
  bool found = false;
  std::uint64_t position = 0;
};
QuotedKeyMatch contains_quoted_key(std::span<const std::uint8_t> bytes, std::string_view key);
std::string telegram_probe_schema_fingerprint(const std::vector<std::string>& sections,
                                              const std::vector<std::string>& chat_kinds);

}  // namespace velk::graph
