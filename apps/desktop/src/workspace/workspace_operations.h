#pragma once
// Operations around the lease book: background work that gives way to the
// owner, the exclusive hold of the workspace (reset, recovery, account
// deletion) and the waiting entry of an owner operation.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/workspace/workspace_lease.h"
#include "apps/desktop/src/workspace/workspace_operation_gate.h"

namespace velk::desktop {

class AsyncRuntime;
class OperationNotifier;

// A background operation registered to give way: owner leases and the
// exclusive hold signal its cancel handle; it leaves the table when destroyed.
class [[nodiscard]] YieldingOperation {
 public:
  YieldingOperation(YieldingOperation&& other) noexcept;
  YieldingOperation& operator=(YieldingOperation&& other) noexcept;
  YieldingOperation(const YieldingOperation&) = delete;
  YieldingOperation& operator=(const YieldingOperation&) = delete;
  ~YieldingOperation();

  std::uint64_t id() const { return id_; }

 private:
  friend std::expected<YieldingOperation, CommandError> register_yielding_operation(
      std::shared_ptr<WorkspaceOperationGate> gate, CancelHandle cancel);
  YieldingOperation(std::shared_ptr<WorkspaceOperationGate> gate, std::uint64_t id) : gate_(std::move(gate)), id_(id) {}
  void leave();

  std::shared_ptr<WorkspaceOperationGate> gate_;
  std::uint64_t id_ = 0;
};

// "busy" while an exclusive operation holds the workspace (the work should
// not start then); "internal_error" for an untrustworthy book or used-up ids.
std::expected<YieldingOperation, CommandError> register_yielding_operation(std::shared_ptr<WorkspaceOperationGate> gate,
                                                                           CancelHandle cancel);

// The exclusive hold of the workspace; released when destroyed.
class [[nodiscard]] ExclusiveWorkspaceLease {
 public:
  ExclusiveWorkspaceLease(ExclusiveWorkspaceLease&& other) noexcept;
  ExclusiveWorkspaceLease& operator=(ExclusiveWorkspaceLease&& other) noexcept;
  ExclusiveWorkspaceLease(const ExclusiveWorkspaceLease&) = delete;
  ExclusiveWorkspaceLease& operator=(const ExclusiveWorkspaceLease&) = delete;
  ~ExclusiveWorkspaceLease();

  std::uint16_t kind() const { return kind_; }

 private:
  friend std::expected<ExclusiveWorkspaceLease, CommandError> acquire_exclusive_workspace_lease(
      std::shared_ptr<WorkspaceOperationGate> gate, std::uint16_t kind);
  ExclusiveWorkspaceLease(std::shared_ptr<WorkspaceOperationGate> gate, std::uint16_t kind)
      : gate_(std::move(gate)), kind_(kind) {}
  void release();

  std::shared_ptr<WorkspaceOperationGate> gate_;
  std::uint16_t kind_ = 0;
};

// Marks the workspace as exclusively held and signals every registered and
// yielding operation to stop. "busy" while another exclusive hold exists,
// "internal_error" for an untrustworthy book. Leases already granted stay
// valid; new ones are refused until the hold is released.
std::expected<ExclusiveWorkspaceLease, CommandError> acquire_exclusive_workspace_lease(
    std::shared_ptr<WorkspaceOperationGate> gate, std::uint16_t kind);

// Ends the exclusive hold: clears the flag and wakes the waiters.
void release_workspace_lease(ExclusiveWorkspaceLease&& lease);

// How long an owner operation waits for background work to give way before
// it answers "busy".
inline constexpr std::chrono::seconds kEnterOperationTimeout{30};

// The waiting form of an owner lease: counts itself among the waiting
// owners, signals the yielding operations and waits for them to leave, then
// takes the owner lease. Blocks; run it on a runtime thread, never on the
// thread that delivers commands. "busy" when an exclusive operation holds the
// workspace, when the wait outlasts `timeout` or `stop` is requested.
std::expected<WorkspaceLease, CommandError> enter_workspace_operation(
    std::shared_ptr<WorkspaceOperationGate> gate, std::shared_ptr<OperationNotifier> notifier, std::uint16_t kind,
    std::stop_token stop = {}, std::chrono::steady_clock::duration timeout = kEnterOperationTimeout);

// The same, run on the runtime; `done` gets the outcome exactly once
// ("internal_error" when the runtime refused the work).
void enter_workspace_operation_async(AsyncRuntime& runtime, std::shared_ptr<WorkspaceOperationGate> gate,
                                     std::shared_ptr<OperationNotifier> notifier, std::uint16_t kind,
                                     std::move_only_function<void(std::expected<WorkspaceLease, CommandError>)> done);

}  // namespace velk::desktop
