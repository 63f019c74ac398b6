#pragma once
// The substrate job as it runs today: one identity pass over the open
// workspace, then the refresh of the contact projection the pass changed.
// Also the reader of the graph revisions the runner compares against.
#include <functional>
#include <memory>

#include "apps/desktop/src/workers/substrate_runner.h"
#include "velk-graph/src/person_profile/projection_readiness.h"
#include "velk-graph/src/storage/store.h"

namespace velk::desktop {

class WorkspaceSlot;

// (source change sequence, identity resolution revision, context sequence)
// in one statement.
graph::StoreResult<GraphPins> read_graph_revision_pins(const graph::Store& store);

struct IdentitySubstrateSteps {
  // The identity pass; a failure carries its code ("cancelled", "busy", ...).
  std::function<std::expected<void, std::string>(const graph::Store&, const std::atomic<bool>* cancel)> identity_pass;
  // The contact-projection refresh after it: whether it finished, yielded
  // (more work remains) or was cancelled, or a store error.
  std::function<graph::StoreResult<bool>(const graph::Store&, const graph::CancelChain&)> refresh_projection;
};

// The steps over the real identity pass and projection refresh.
IdentitySubstrateSteps real_identity_substrate_steps();

// The job over the workspace open in `slot` (none open: a retryable end).
SubstrateJob identity_substrate_job(std::shared_ptr<WorkspaceSlot> slot, IdentitySubstrateSteps steps);

}  // namespace velk::desktop
