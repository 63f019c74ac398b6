#include "apps/desktop/src/workers/worker_hooks.h"

#include "apps/desktop/src/workers/substrate_runner.h"

namespace velk::desktop {

HeldLease WorkerHooks::lease() const {
  auto lease = operations_.acquire_background_lease();
  if (!lease) return nullptr;
  return std::make_unique<WorkerLease>(WorkerLease{std::move(*lease), change_hub_});
}

bool WorkerHooks::substrate_job_recorded() const { return substrate_ && substrate_->job_recorded(); }

HeldLease WorkerHooks::claim() const {
  if (runtime_tasks_) {
    const auto view = runtime_tasks_->view();
    if (view.current_kind || view.reserved) return nullptr;
  }
  if (substrate_job_recorded()) return nullptr;
  if (operations_.recent_activity_within_60s()) return nullptr;
  return lease();
}

HeldLease WorkerHooks::claim_now() const {
  if (operations_.recent_activity_within_60s()) return nullptr;
  return lease();
}

bool WorkerHooks::substrate_busy() const { return substrate_ && substrate_->busy(); }

bool WorkerHooks::owner_recently_active() const { return operations_.recent_activity_within_60s(); }

bool WorkerHooks::stop_requested() const { return operations_.stop_requested(); }

WorkerReadiness WorkerHooks::readiness() const {
  RuntimeTaskState::View view;
  if (runtime_tasks_) view = runtime_tasks_->view();
  if ((view.current_kind && *view.current_kind != kBackgroundTaskKind) || view.reserved) return WorkerReadiness::Busy;
  if (substrate_job_recorded() || view.current_kind == kBackgroundTaskKind) return WorkerReadiness::Deferred;
  return WorkerReadiness::Ready;
}

HeldLease GuardedWorkerHooks::claim() const {
  if (gate_holds()) return nullptr;
  return hooks_.claim();
}

// The guarded form runs every check of `claim`, even for an immediate claim.
HeldLease GuardedWorkerHooks::claim_now() const { return claim(); }

WorkerReadiness GuardedWorkerHooks::readiness() const {
  if (gate_holds()) return WorkerReadiness::Busy;
  return hooks_.readiness();
}

}  // namespace velk::desktop
