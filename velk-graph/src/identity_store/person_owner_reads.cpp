#include "velk-graph/src/identity_store/person_owner_reads.h"

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

StoreResult<std::optional<std::string>> load_person_hidden_reason(Connection& connection, std::int64_t person_id) {
  auto stmt = connection.cached("SELECT hidden_reason FROM person_owner_state WHERE person_id = ?1 AND hidden = 1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  // The table requires a reason for a hidden row; "other" claims nothing
  // should one be missing.
  return std::optional<std::string>(stmt->column_text(0).value_or(std::string("other")));
}

StoreResult<std::optional<std::int64_t>> latest_merge_event_of_survivor(Connection& connection,
                                                                        std::int64_t person_id) {
  auto row = connection.query_row("SELECT MAX(id) FROM merge_event WHERE kind = 'merge' AND survivor_person_id = ?1",
                                  person_id);
  if (!row) return fail(row.error());
  if (row->column_is_null(0)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(row->column_int64(0));
}

}  // namespace velk::graph
