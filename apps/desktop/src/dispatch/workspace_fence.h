#pragma once
// The workspace fence: the first parameter of every fenced command. Taken
// before anything else is decoded, it refuses the command while the
// workspace is locked; at the end it withholds the reply when a lock was
// requested or happened while the command ran (what the body did stays
// done; only its answer becomes "workspace_locked"). For timed commands it
// also carries the timer of the completion event. It carries the store handle
// of the workspace that was open when the command started: when that
// workspace was replaced meanwhile (reset, restore, reopen), the answer is
// "workspace_locked" as well, never one read from the old file.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "apps/desktop/src/dispatch/analytics_port.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/workspace/workspace_slot.h"

namespace velk::desktop {

class StateRegistry;
struct CatalogueEntry;

inline constexpr std::string_view kWorkspaceUnavailableCode = "workspace_unavailable";
inline constexpr std::string_view kWorkspaceLockedCode = "workspace_locked";

struct OperationTimer {
  std::chrono::steady_clock::time_point start;
  // Set once: a command reports at most one completion event.
  std::shared_ptr<std::atomic<bool>> finished;
  AnalyticsPort* analytics = nullptr;
  std::string_view name;  // the analytics command table's own copy
};

struct WorkspaceFence {
  UnlockWitness witness;
  std::optional<OperationTimer> timer;
  // The open workspace at the start and where it lives; none before the
  // set-up has opened one.
  std::shared_ptr<const WorkspaceSlot> slot;
  std::optional<graph::Store> store;
};

// A timer when analytics is on, the command is timed and the analytics
// command table lists it; otherwise none (and nothing is allocated).
std::optional<OperationTimer> start_operation_timer(const CatalogueEntry& command, AnalyticsPort* analytics);

// The fence step: "workspace_unavailable" when the security record is not
// registered yet, "workspace_locked" while locked.
std::expected<WorkspaceFence, CommandError> require_open_workspace(const CatalogueEntry& command,
                                                                   const StateRegistry* states,
                                                                   AnalyticsPort* analytics);

// The end check, applied to the body's result before the answer.
CommandReply check_workspace_fence(WorkspaceFence& fence, CommandReply result);
CommandReply check_workspace_fence(WorkspaceFence& fence, CommandReply result,
                                   std::chrono::steady_clock::time_point now);

CommandError workspace_locked_error();

}  // namespace velk::desktop
