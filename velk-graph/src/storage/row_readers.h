#pragma once
// Small pieces several store operations share: the reader that turns one row
// of the import queue into a record, the text check of a harness provider's
// model name, and the type names that stored JSON records report when they
// fail to decode. (The reader of an export gap row lives with the gap store,
// in rate_ledger/export_gap_row.h.)
//
// The row readers read every column by index with a fixed storage class; a
// wrong class (TEXT where a BLOB is required, NULL where a value is required)
// or a column the row does not have is a conversion error of that column,
// reported as "database_error" with the column index in its detail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// One row of the import queue (`source_import_job`), as its queue query reads
// it: the eighteen columns below, in this order.
struct SourceImportJob {
  std::string id;
  std::uint64_t queue_order = 0;  // a stored negative value reads as 0
  std::string source;
  std::string format;
  bool is_directory = false;  // `grant_kind` is exactly "directory"
  std::vector<std::uint8_t> selected_path;
  std::vector<std::uint8_t> canonical_path;
  std::uint64_t byte_len = 0;  // a stored negative value reads as 0
  std::optional<std::int64_t> modified_nanos;
  // The file's identity when the owner granted it.
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::int64_t changed_secs = 0;
  std::int64_t changed_nanos = 0;
  bool is_confirmed = false;  // `state` is exactly "confirmed"
  std::optional<std::string> owner_email;
  std::optional<std::string> book_label;
  std::optional<bool> accept_quarantine;
  std::int64_t created_at = 0;

  bool operator==(const SourceImportJob&) const = default;
};

// The columns `read_source_import_job_row` expects, in order; the queue
// query orders its rows "ORDER BY queue_order, id".
inline constexpr std::string_view kSourceImportJobColumns =
    "id,queue_order,source,format,grant_kind,selected_path,canonical_path,byte_len,modified_nanos,"
    "device,inode,changed_secs,changed_nanos,state,owner_email,book_label,accept_quarantine,created_at";

// Reads the current row of `row` (a statement stepped onto a row).
StoreResult<SourceImportJob> read_source_import_job_row(const Statement& row);

// A harness provider's model name: 1 to 128 bytes of UTF-8 holding no
// white-space character (Unicode White_Space) and no control character
// (below 32, or 127 to 159).
bool is_valid_harness_model_text(std::string_view text);

// The type names stored JSON records give in their decode errors, as the
// text of what the decoder was expecting.
inline constexpr std::string_view kStoredSummaryTypeName = "struct StoredSummary";
inline constexpr std::string_view kMeshSearchRevisionV1TypeName = "struct MeshSearchRevisionV1";
inline constexpr std::string_view kGmailCandidateSourceRefV1TypeName = "struct GmailCandidateSourceRefV1";

namespace row_columns {

// The typed column reads the row readers are made of, for readers of other
// rows with the same rules. Each fails with the conversion error described
// above.
StoreResult<std::string> text(const Statement& row, int index);
StoreResult<std::optional<std::string>> optional_text(const Statement& row, int index);
StoreResult<std::int64_t> int64(const Statement& row, int index);
StoreResult<std::optional<std::int64_t>> optional_int64(const Statement& row, int index);
// A count: a signed 64-bit integer, negative values reading as 0.
StoreResult<std::uint64_t> count(const Statement& row, int index);
// An integer, true when not 0.
StoreResult<bool> flag(const Statement& row, int index);
StoreResult<std::optional<bool>> optional_flag(const Statement& row, int index);
StoreResult<std::vector<std::uint8_t>> blob(const Statement& row, int index);

}  // namespace row_columns

// Steps `stmt` and turns every row into a T with `read`; the first failing row
// ends the read with its error.
template <class T, class Read>
StoreResult<std::vector<T>> collect_rows(Statement& stmt, Read read) {
  std::vector<T> rows;
  while (true) {
    auto step = stmt.step();
    if (!step) return fail(step.error());
    if (!*step) return rows;
    auto row = read(stmt);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
}

// Reads the columns of one row into members, stopping at the first
// conversion error, which becomes `status()`.
class RowFieldReader {
 public:
  explicit RowFieldReader(const Statement& row) : row_(row) {}
  template <class Member, class Reader>
  void operator()(Member& member, const Reader& reader, int index) {
    if (!status_) return;
    auto value = reader(row_, index);
    if (value) {
      member = std::move(*value);
    } else {
      status_ = fail(value.error());
    }
  }
  const StoreStatus& status() const { return status_; }

 private:
  const Statement& row_;
  StoreStatus status_;
};

}  // namespace velk::graph
