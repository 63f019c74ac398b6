#pragma once
// The admission gate of a queued import run and its progress checkpoint. A
// job starts, or goes on after a pause, only when it is not paused, no
// other detected job is running, no other job holds a claim on the same
// account, and the workspace lease, the runtime task slot and the live hold
// can be had; until then it waits under a reason the interface shows. Waits
// are slices of 200 ms; only a paused job waits without a time-out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/src/source_import/import_queue.h"
#include "apps/desktop/src/source_import/runtime_task_slot.h"
#include "apps/desktop/src/source_import/source_import_state.h"
#include "apps/desktop/src/workspace/workspace_lease.h"

namespace velk::desktop {
class WorkspaceOperationGate;
class OperationNotifier;
}  // namespace velk::desktop

namespace velk::desktop::source_import {

inline constexpr std::chrono::milliseconds kAdmissionWaitSlice{200};
inline constexpr std::chrono::milliseconds kLiveHoldRetry{20};

// What admission takes; dropped in the order task, live hold, lease.
struct AdmissionPermit {
  std::optional<WorkspaceLease> lease;
  std::shared_ptr<void> live_hold;
  std::optional<RuntimeTask> task;
  ~AdmissionPermit() {
    task.reset();
    live_hold.reset();
    lease.reset();
  }
};

// One run of a queued job, shared by the worker and the import.
struct ImportJobContext {
  std::string job_id;
  std::shared_ptr<ImportQueue> queue;
  std::shared_ptr<RuntimeTaskSlot> slot;
  std::shared_ptr<WorkspaceOperationGate> gate;
  std::shared_ptr<OperationNotifier> notifier;
  LiveHoldPort live_hold;
  // The job's cancel flag and those of the run's parents.
  std::vector<std::shared_ptr<std::atomic<bool>>> cancels;
  // Set by the import when it learns the archive's owner account.
  std::optional<std::string> account;

  std::unique_ptr<AdmissionPermit> permit;
  bool claimed = false;
  std::string claim_label;
  std::shared_ptr<void> telegram_hold;  // a Telegram job's own hold, kept until the run ends

  bool cancelled() const;
};

// Waits until the job may run; "cancelled" for a cancelled, stopping,
// missing or finished job.
std::expected<void, std::string> admit_import_job(ImportJobContext& context);

// The checkpoint an import run calls as it goes: it gives back the permit
// (lease, task, live hold) after the first report, follows a new account
// label, and waits while the job is paused. "cancelled" once cancelled.
std::expected<void, std::string> report_import_checkpoint(ImportJobContext& context, bool readmit);

// The end of a run: the claim, the reservation and a Telegram job's hold go.
void end_import_run(ImportJobContext& context);

}  // namespace velk::desktop::source_import
