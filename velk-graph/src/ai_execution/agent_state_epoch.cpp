#include "velk-graph/src/ai_execution/agent_state_epoch.h"

#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {

StoreResult<std::string> read_agent_state_epoch(Connection& conn) {
  auto row = conn.query_row("SELECT epoch FROM workspace_agent_state WHERE id='default'");
  if (!row) return fail(row.error());
  return row_columns::text(*row, 0);
}

}  // namespace velk::graph
