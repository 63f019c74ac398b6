#pragma once
// The hooks every background worker asks before each unit of work: may it
// run now, and the claim of a shared workspace lease for that unit. All
// workers yield to the owner (no work within 60 seconds of the owner's last
// command), to an owner-started runtime task, and to the relationship
// substrate while it has a job.
#include <cstdint>
#include <memory>
#include <optional>

#include "apps/desktop/src/workers/change_hub.h"
#include "apps/desktop/src/workers/operation_registry.h"
#include "apps/desktop/src/workers/owner_activity_gate.h"
#include "apps/desktop/src/workers/runtime_tasks.h"

namespace velk::desktop {

class SubstrateRunner;

enum class WorkerReadiness : std::uint8_t {
  Ready = 13,     // may claim and run now
  Deferred = 14,  // background work is in progress or the substrate has a job
  Busy = 15,      // an owner task runs or is reserved, or the owner is active
};

// A held lease for one unit of work; dropping it releases the lease.
struct WorkerLease {
  WorkspaceLease lease;
  std::shared_ptr<ChangeHub> change_hub;
};
using HeldLease = std::unique_ptr<WorkerLease>;

class BackgroundWorkerHooks {
 public:
  virtual ~BackgroundWorkerHooks() = default;
  virtual HeldLease claim() const = 0;
  virtual HeldLease claim_now() const = 0;
  virtual bool substrate_busy() const = 0;
  virtual bool owner_recently_active() const = 0;
  virtual bool stop_requested() const = 0;
  virtual WorkerReadiness readiness() const = 0;
};

class WorkerHooks : public BackgroundWorkerHooks {
 public:
  WorkerHooks(OperationRegistry operations, std::shared_ptr<ChangeHub> change_hub,
              std::shared_ptr<RuntimeTaskState> runtime_tasks, std::shared_ptr<SubstrateRunner> substrate)
      : operations_(std::move(operations)),
        change_hub_(std::move(change_hub)),
        runtime_tasks_(std::move(runtime_tasks)),
        substrate_(std::move(substrate)) {}

  HeldLease claim() const override;
  HeldLease claim_now() const override;
  bool substrate_busy() const override;
  bool owner_recently_active() const override;
  bool stop_requested() const override;
  WorkerReadiness readiness() const override;

 private:
  HeldLease lease() const;
  bool substrate_job_recorded() const;

  OperationRegistry operations_;
  std::shared_ptr<ChangeHub> change_hub_;
  std::shared_ptr<RuntimeTaskState> runtime_tasks_;
  std::shared_ptr<SubstrateRunner> substrate_;
};

// The hooks of the local index scheduler: the owner-activity gate first.
class GuardedWorkerHooks : public BackgroundWorkerHooks {
 public:
  GuardedWorkerHooks(WorkerHooks hooks, std::shared_ptr<OwnerActivityGate> gate)
      : hooks_(std::move(hooks)), gate_(std::move(gate)) {}

  HeldLease claim() const override;
  HeldLease claim_now() const override;
  bool substrate_busy() const override { return false; }
  bool owner_recently_active() const override { return hooks_.owner_recently_active(); }
  bool stop_requested() const override { return false; }
  WorkerReadiness readiness() const override;

 private:
  bool gate_holds() const { return gate_ && gate_->holds(); }

  WorkerHooks hooks_;
  std::shared_ptr<OwnerActivityGate> gate_;
};

}  // namespace velk::desktop
