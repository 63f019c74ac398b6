#pragma once
// The data inventory's view into imported export archives: the history of
// archive artifacts with their import attempts, the files of one archive with
// their row counts, and the rows of one file. Plain reads on one pooled
// connection, statement by statement, without a transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Store;

enum class EvidenceCompleteness : std::uint8_t { not_materialized, rebuild_required, complete };
std::string_view evidence_completeness_text(EvidenceCompleteness value);

struct ArtifactHistoryRow {
  std::string id;
  std::optional<std::string> content_hash;  // none while the artifact is being captured
  std::int64_t byte_size = 0;
  std::string state;
  std::int64_t created_at = 0;
  std::int64_t chats_count = 0;
  std::int64_t messages_count = 0;
  std::int64_t identities_count = 0;
  std::uint64_t attempts_total = 0;
  std::uint64_t completed_attempts = 0;
  std::uint64_t duplicate_attempts = 0;
  std::uint64_t failed_attempts = 0;
  std::optional<std::int64_t> last_selected_at;  // none for an artifact without attempts
  std::optional<std::int64_t> last_completed_at;
  EvidenceCompleteness evidence_completeness = EvidenceCompleteness::not_materialized;
  bool rebuildable = true;
  std::string source_family;

  bool operator==(const ArtifactHistoryRow&) const = default;
};

struct ImportAttemptRow {
  std::string id;
  std::string artifact_id;
  std::int64_t selected_at = 0;
  std::optional<std::int64_t> completed_at;
  std::string state;
  bool duplicate = false;
  std::string artifact_source_family;
  std::string artifact_state;
  std::uint64_t committed_records = 0;

  bool operator==(const ImportAttemptRow&) const = default;
};

struct ArtifactHistory {
  std::uint64_t artifacts_total = 0;
  std::vector<ArtifactHistoryRow> artifacts;
  std::uint64_t attempts_total = 0;
  std::vector<ImportAttemptRow> attempts;
};

struct SourceFileCount {
  std::string file_name;
  std::string file_kind;
  std::uint64_t rows = 0;

  bool operator==(const SourceFileCount&) const = default;
};

struct SourceFileCountPage {
  std::vector<SourceFileCount> files;
  std::optional<std::string> next_after_file_name;
};

struct SourceRow {
  std::uint64_t id = 0;
  std::string file_name;
  std::string file_kind;
  std::uint64_t row_number = 0;
  std::string fields_json;
  std::string semantic_kind;
  std::optional<std::string> subject_identity_public_id;
  std::optional<std::string> object_identity_public_id;
  std::optional<std::int64_t> occurred_at;
  std::optional<std::string> search_text;

  bool operator==(const SourceRow&) const = default;
};

struct SourceRowPage {
  std::vector<SourceRow> rows;
  std::optional<std::int64_t> next_after_id;
};

inline constexpr std::uint64_t kMaxArtifactHistoryPageSize = 100;
inline constexpr std::size_t kSourceFileCountPageSize = 50;
inline constexpr std::uint32_t kMaxSourceRowLimit = 500;
inline constexpr std::size_t kMaxSourceFileNameBytes = 512;
// The text a page of source rows may carry; the first row is always kept.
inline constexpr std::uint64_t kSourceRowPageTextBytes = 4ull * 1024 * 1024;

// The canonical (lower-case, hyphenated) text of an artifact id written in the
// plain, simple (32 hex digits), braced or "urn:uuid:" form; none otherwise.
std::optional<std::string> parse_artifact_id(std::string_view text);

// Whether `name` may name a file of an archive: 1 to 512 bytes of UTF-8 with
// no control character (C0, DEL, C1) and no "/" or "\".
bool is_valid_source_file_name(std::string_view name);

// One page of the archive artifacts (newest first) and one page of their
// import attempts (newest first). The page size is clamped to 1..100; a page
// whose offset does not fit a signed 64-bit value is "record_limit".
StoreResult<ArtifactHistory> load_artifact_history(const Store& store, std::uint64_t page, std::uint64_t page_size);

// Up to 50 files of one artifact after `after_file_name`, by name, with their
// row counts; the cursor of the next page when more files follow. An
// unparsable artifact id is "invalid_selection".
StoreResult<SourceFileCountPage> list_source_file_counts(const Store& store, std::string_view artifact_id,
                                                         const std::optional<std::string>& after_file_name);

// The rows of one file after `after_id`, by id: at most `limit` rows and
// about 4 MiB of text. "invalid_selection" for a bad artifact id, file name,
// limit (1..500) or negative cursor, refused before a connection is taken.
StoreResult<SourceRowPage> list_source_rows(const Store& store, std::string_view artifact_id,
                                            std::string_view file_name, std::optional<std::int64_t> after_id,
                                            std::uint32_t limit);

}  // namespace velk::graph
