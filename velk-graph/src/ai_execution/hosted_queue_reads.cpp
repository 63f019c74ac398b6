#include "velk-graph/src/ai_execution/hosted_queue_reads.h"

#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {

constexpr std::string_view kRecentDoneCosts =
    "SELECT cost_microusd FROM hosted_analysis_item INDEXED BY idx_hosted_item_finished "
    "WHERE run_id = ?1 AND state = 'done' ORDER BY finished_at DESC, id DESC LIMIT ?2";

constexpr std::string_view kItemRunTotals =
    "SELECT COALESCE(SUM(outcome = 'succeeded'), 0), COALESCE(SUM(actual_input_tokens), 0), "
    "COALESCE(SUM(actual_cost_microusd), 0) FROM ai_task_run INDEXED BY ai_task_run_hosted_item "
    "WHERE hosted_item_id = ?1 AND started_at >= ?2";

constexpr std::string_view kNextLocalDayStart =
    "SELECT CAST(strftime('%s', ?1, 'unixepoch', 'localtime', 'start of day', '+1 day', 'utc') AS INTEGER)";

constexpr std::string_view kLeasedTaskPriority =
    "SELECT priority_class, priority_score FROM llm_task "
    "WHERE id = ?1 AND state = 'leased' AND lease_generation = ?2 AND lease_owner = ?3";

}  // namespace

StoreResult<std::vector<std::int64_t>> recent_done_item_costs(const Store& store, std::int64_t run_id,
                                                              std::int64_t limit) {
  // The engine reads a negative limit as "no limit"; refuse it instead.
  if (limit < 0) return fail(StoreErrorKind::invalid_selection);
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->cached(kRecentDoneCosts);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(run_id, limit); !b) return fail(b.error());
  std::vector<std::int64_t> costs;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto cost = row_columns::int64(*stmt, 0);
    if (!cost) return fail(cost.error());
    costs.push_back(*cost);
  }
  return costs;
}

StoreResult<HostedItemRunTotals> hosted_item_run_totals(const Store& store, std::int64_t hosted_item_id,
                                                        std::int64_t since) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto row = (*conn)->query_row(kItemRunTotals, hosted_item_id, since);
  if (!row) return fail(row.error());
  HostedItemRunTotals totals;
  for (auto [index, target] : {std::pair{0, &totals.succeeded}, std::pair{1, &totals.input_tokens},
                               std::pair{2, &totals.cost_microusd}}) {
    auto value = row_columns::int64(*row, index);
    if (!value) return fail(value.error());
    *target = *value;
  }
  return totals;
}

StoreResult<std::int64_t> next_local_day_start(const Store& store, std::int64_t unix_time) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto row = (*conn)->query_row(kNextLocalDayStart, unix_time);
  if (!row) return fail(row.error());
  // The engine gives NULL for a time outside the range its date functions
  // handle.
  if (row->column_is_null(0)) return fail(StoreErrorKind::invalid_selection);
  return row->column_int64(0);
}

StoreResult<std::optional<TaskPriority>> leased_task_priority(const Store& store, std::int64_t task_id,
                                                              std::int64_t lease_generation,
                                                              std::string_view lease_owner) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->cached(kLeasedTaskPriority);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(task_id, lease_generation, lease_owner); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<TaskPriority>();
  auto priority_class = row_columns::int64(*stmt, 0);
  if (!priority_class) return fail(priority_class.error());
  auto priority_score = row_columns::int64(*stmt, 1);
  if (!priority_score) return fail(priority_score.error());
  return std::optional<TaskPriority>(TaskPriority{*priority_class, *priority_score});
}

}  // namespace velk::graph
