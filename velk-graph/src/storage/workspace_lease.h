#pragma once
// Leases on the open workspace belong to the application's command layer (it
// knows which operations are running and which workspace-wide operation, such
// as a reset or a restore, holds the workspace). Store operations that must
// run under one take it through this callback: it grants a lease, held until
// the returned handle is dropped, or refuses with "busy".
#include <functional>
#include <memory>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

using HeldWorkspaceLease = std::shared_ptr<void>;
using WorkspaceLeaseSource = std::function<StoreResult<HeldWorkspaceLease>()>;

}  // namespace velk::graph
