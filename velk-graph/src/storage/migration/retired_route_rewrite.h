#pragma once
// The withdrawal of the two retired cloud execution routes ("openrouter" and
// the price list "zez") from a workspace written by an older build. Runs
// inside the caller's transaction and never begins, commits or rolls back.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// Stops the live agent runs on the retired engine (their open steps fail),
// revokes the approvals and closes the unapproved previews whose stages use a
// retired provider (unsent reserved attempts cancelled unbilled, open stages
// cancelled, checkpoints cleared), moves task routes off the retired engine
// to the local one, clears agent-thread engine overrides naming it and skips
// queued or leased model tasks of that provider. Afterwards no row that the
// engine's removal from the CHECK lists would refuse is left.
StoreStatus withdraw_retired_routes(Connection& connection);

// Clears the stage checkpoints and private maps of one preview and removes
// the policy checkpoints from its stored plan. A preview text or plan that is
// not JSON is left as it is.
StoreStatus clear_preview_checkpoints(Connection& connection, std::string_view preview_id);

// The upgrade step from version 251: the withdrawal above, then the schema
// change of version 252.
StoreStatus upgrade_step_251(Connection& connection);

}  // namespace velk::graph::schema
