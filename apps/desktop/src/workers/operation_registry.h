#pragma once
// The registry of running operations handed to the background workers: the
// workspace's operation gate (leases and the stop request) with its
// notifier, and the owner's last interaction. It is a view of the members
// `AppState` keeps, not a second book.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include "apps/desktop/src/dispatch/command_reply.h"
#include "apps/desktop/src/workers/owner_interaction.h"
#include "apps/desktop/src/workspace/operation_notifier.h"
#include "apps/desktop/src/workspace/workspace_lease.h"
#include "apps/desktop/src/workspace/workspace_operation_gate.h"

namespace velk::desktop {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct OperationRegistry {
  std::shared_ptr<WorkspaceOperationGate> gate = std::make_shared<WorkspaceOperationGate>();
  std::shared_ptr<OperationNotifier> notifier = std::make_shared<OperationNotifier>();
  std::shared_ptr<OwnerInteraction> owner = std::make_shared<OwnerInteraction>();
  SteadyNow now = [] { return std::chrono::steady_clock::now(); };

  // The owner interacted less than 60 seconds ago.
  bool recent_activity_within_60s() const { return owner->within(now(), kOwnerActivityWindow); }
  bool stop_requested() const { return is_stop_requested(*gate); }
  // A plain lease of the kind background work runs under.
  std::expected<WorkspaceLease, CommandError> acquire_background_lease() const {
    return acquire_workspace_lease(gate, notifier, lease_kind(kLeaseFamilyGeneral), false);
  }
};

}  // namespace velk::desktop
