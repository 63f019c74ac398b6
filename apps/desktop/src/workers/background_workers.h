#pragma once
// The members the background workers share, built once by the worker start
// and kept in `AppState`: every `WorkerHooks` is made from them, so all
// workers see the same owner activity, runtime task and substrate state.
#include <memory>

#include "apps/desktop/src/workers/change_feed.h"
#include "apps/desktop/src/workers/change_hub.h"
#include "apps/desktop/src/workers/notice_sink.h"
#include "apps/desktop/src/workers/operation_registry.h"
#include "apps/desktop/src/workers/owner_activity_gate.h"
#include "apps/desktop/src/workers/runtime_tasks.h"
#include "apps/desktop/src/workers/substrate_runner.h"
#include "apps/desktop/src/workers/worker_hooks.h"
#include "apps/desktop/src/workers/workload_board.h"

namespace velk::desktop {

struct BackgroundWorkers {
  std::shared_ptr<WorkloadBoard> board = std::make_shared<WorkloadBoard>();
  OperationRegistry operations;
  std::shared_ptr<ChangeHub> change_hub = std::make_shared<ChangeHub>();
  std::shared_ptr<RuntimeTaskState> runtime_tasks;
  std::shared_ptr<SubstrateRunner> substrate;
  std::shared_ptr<OwnerActivityGate> owner_activity_gate;
  NoticeSink notices;
  std::shared_ptr<ChangeFeedHandle> change_feed;

  WorkerHooks hooks() const { return WorkerHooks(operations, change_hub, runtime_tasks, substrate); }
  GuardedWorkerHooks guarded_hooks() const { return GuardedWorkerHooks(hooks(), owner_activity_gate); }
  RuntimeChangePublisher publisher(std::uint16_t code) const { return RuntimeChangePublisher(change_hub, code); }
};

}  // namespace velk::desktop
