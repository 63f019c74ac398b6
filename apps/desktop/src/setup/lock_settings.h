#pragma once
// The lock settings of the open workspace, read into the lock state at start:
// with the enhanced lock on, the workspace starts locked.
#include "apps/desktop/src/security/security_state.h"
#include "velk-graph/src/storage/store.h"

namespace velk::desktop {

// Reads the "default" row of `workspace_security`; a missing row is the
// enhanced lock off and 15 minutes. A minutes value outside 5, 15 and 30
// (which the table refuses) reads as 15.
graph::StoreStatus read_lock_settings(const graph::Store& store, SecurityRuntime& lock_state);

}  // namespace velk::desktop
