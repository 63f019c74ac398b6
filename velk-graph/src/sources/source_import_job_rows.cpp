#include "velk-graph/src/sources/source_import_job_rows.h"

#include <fmt/format.h>

#include <limits>

#include "velk-graph/src/storage/budgeted_write.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/writer_lock.h"

namespace velk::graph {

StoreStatus write_source_import_job_row(const Store& store, const SourceImportJob& row) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (row.queue_order > kMax || row.byte_len > kMax) return fail(StoreErrorKind::record_limit);
  return write_within_budget(store, kJobRowBudget, [&](Connection& conn) -> StoreStatus {
    const std::optional<std::int64_t> accept =
        row.accept_quarantine ? std::optional<std::int64_t>(*row.accept_quarantine ? 1 : 0) : std::nullopt;
    auto written = conn.execute(
        fmt::format("INSERT OR REPLACE INTO source_import_job({}) VALUES "
                    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)",
                    kSourceImportJobColumns),
        row.id, static_cast<std::int64_t>(row.queue_order), row.source, row.format,
        std::string_view(row.is_directory ? "directory" : "file"), row.selected_path, row.canonical_path,
        static_cast<std::int64_t>(row.byte_len), row.modified_nanos, row.device, row.inode, row.changed_secs,
        row.changed_nanos, std::string_view(row.is_confirmed ? "confirmed" : "awaiting_confirmation"), row.owner_email,
        row.book_label, accept, row.created_at);
    if (!written) return fail(written.error());
    return {};
  });
}

StoreResult<std::vector<SourceImportJob>> read_source_import_job_rows(const Store& store) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(
      fmt::format("SELECT {} FROM source_import_job ORDER BY queue_order, id", kSourceImportJobColumns));
  if (!stmt) return fail(stmt.error());
  std::vector<SourceImportJob> rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    auto row = read_source_import_job_row(*stmt);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace velk::graph
