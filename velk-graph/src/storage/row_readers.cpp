#include "velk-graph/src/storage/row_readers.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "velk-graph/src/storage/utf8_text.h"

namespace velk::graph {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real";
    case SQLITE_TEXT:
      return "a text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

// The conversion error of one column. Only the column index and the storage
// classes go into the detail, never the stored value.
StoreError conversion_error(int index, std::string_view found, std::string_view expected) {
  return StoreError::with_detail(StoreErrorKind::database_error, "InvalidColumnType",
                                 "column " + std::to_string(index) + " holds " + std::string(found) +
                                     " where " + std::string(expected) + " is expected");
}

// Checks that `index` names a column of the row and that its storage class
// is `expected_type` (or NULL when `null_allowed`). Gives the storage class.
StoreResult<int> checked_type(const Statement& row, int index, int expected_type, bool null_allowed) {
  if (index < 0 || index >= row.column_count()) {
    return fail(StoreError::with_detail(StoreErrorKind::database_error, "InvalidColumnIndex",
                                        "column " + std::to_string(index) + " is out of range"));
  }
  int type = row.column_type(index);
  if (type == expected_type || (null_allowed && type == SQLITE_NULL)) return type;
  return fail(conversion_error(index, storage_class_name(type), storage_class_name(expected_type)));
}

}  // namespace

namespace row_columns {

StoreResult<std::string> text(const Statement& row, int index) {
  if (auto type = checked_type(row, index, SQLITE_TEXT, false); !type) return fail(type.error());
  return row.column_text_or_empty(index);
}

StoreResult<std::optional<std::string>> optional_text(const Statement& row, int index) {
  auto type = checked_type(row, index, SQLITE_TEXT, true);
  if (!type) return fail(type.error());
  if (*type == SQLITE_NULL) return std::optional<std::string>();
  return row.column_text(index);
}

StoreResult<std::int64_t> int64(const Statement& row, int index) {
  if (auto type = checked_type(row, index, SQLITE_INTEGER, false); !type) return fail(type.error());
  return row.column_int64(index);
}

StoreResult<std::optional<std::int64_t>> optional_int64(const Statement& row, int index) {
  auto type = checked_type(row, index, SQLITE_INTEGER, true);
  if (!type) return fail(type.error());
  if (*type == SQLITE_NULL) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(row.column_int64(index));
}

StoreResult<std::uint64_t> count(const Statement& row, int index) {
  auto value = int64(row, index);
  if (!value) return fail(value.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 0));
}

StoreResult<bool> flag(const Statement& row, int index) {
  auto value = int64(row, index);
  if (!value) return fail(value.error());
  return *value != 0;
}

StoreResult<std::optional<bool>> optional_flag(const Statement& row, int index) {
  auto value = optional_int64(row, index);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<bool>();
  return std::optional<bool>(**value != 0);
}

StoreResult<std::vector<std::uint8_t>> blob(const Statement& row, int index) {
  if (auto type = checked_type(row, index, SQLITE_BLOB, false); !type) return fail(type.error());
  return row.column_blob(index);
}

}  // namespace row_columns

StoreResult<SourceImportJob> read_source_import_job_row(const Statement& row) {
  namespace col = row_columns;
  SourceImportJob job;
  std::string grant_kind;
  std::string state;
  // Reads stop at the first conversion error, which is the result.
  RowFieldReader read(row);
  read(job.id, col::text, 0);
  read(job.queue_order, col::count, 1);
  read(job.source, col::text, 2);
  read(job.format, col::text, 3);
  read(grant_kind, col::text, 4);
  read(job.selected_path, col::blob, 5);
  read(job.canonical_path, col::blob, 6);
  read(job.byte_len, col::count, 7);
  read(job.modified_nanos, col::optional_int64, 8);
  read(job.device, col::int64, 9);
  read(job.inode, col::int64, 10);
  read(job.changed_secs, col::int64, 11);
  read(job.changed_nanos, col::int64, 12);
  read(state, col::text, 13);
  read(job.owner_email, col::optional_text, 14);
  read(job.book_label, col::optional_text, 15);
  read(job.accept_quarantine, col::optional_flag, 16);
  read(job.created_at, col::int64, 17);
  if (!read.status()) return fail(read.status().error());
  job.is_directory = grant_kind == "directory";
  job.is_confirmed = state == "confirmed";
  return job;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160 || c == 5760 || (c >= 8192 && c <= 8202) ||
         c == 8232 || c == 8233 || c == 8239 || c == 8287 || c == 12288;
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

bool is_valid_harness_model_text(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = next_code_point(text, pos);
    if (!c || is_white_space(*c) || is_control(*c)) return false;
  }
  return true;
}

}  // namespace velk::graph
