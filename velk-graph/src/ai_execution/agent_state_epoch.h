#pragma once
// The workspace's agent-state epoch: a random text replaced whenever the
// workspace starts a new generation (a reset or a restore). Records made for
// an earlier generation carry the old epoch and are recognised by it.
#include <string>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// `workspace_agent_state.epoch` of the row 'default'. A missing row is
// "database_error" (every current workspace has it).
StoreResult<std::string> read_agent_state_epoch(Connection& conn);

}  // namespace velk::graph
