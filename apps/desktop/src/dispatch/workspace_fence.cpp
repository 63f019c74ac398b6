#include "apps/desktop/src/dispatch/workspace_fence.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/run/duration_bucket.h"
#include "apps/desktop/src/state_registry.h"

namespace velk::desktop {
namespace {

// The workspace the command started with is still the open one (or there was
// none to begin with and still is none).
bool same_workspace(const WorkspaceFence& fence) {
  if (!fence.slot) return true;
  if (!fence.store) return !fence.slot->current().has_value();
  return fence.slot->holds(*fence.store);
}

}  // namespace

std::optional<OperationTimer> start_operation_timer(const CatalogueEntry& command, AnalyticsPort* analytics) {
  if (analytics == nullptr || !command.has(kMarkTimed)) return std::nullopt;
  // A recorder that fails only costs the completion event, never the command.
  std::optional<std::string_view> table_name;
  try {
    if (!analytics->has_event_queue()) return std::nullopt;
    table_name = analytics->analytics_command_name(command.name);
  } catch (...) {
    return std::nullopt;
  }
  if (!table_name) return std::nullopt;
  return OperationTimer{std::chrono::steady_clock::now(), std::make_shared<std::atomic<bool>>(false), analytics,
                        *table_name};
}

std::expected<WorkspaceFence, CommandError> require_open_workspace(const CatalogueEntry& command,
                                                                   const StateRegistry* states,
                                                                   AnalyticsPort* analytics) {
  auto security = states != nullptr ? states->find<SecurityRuntime>() : nullptr;
  if (!security) return std::unexpected(CommandError{std::string(kWorkspaceUnavailableCode)});
  auto witness = unlock_witness(security);
  if (!witness) return std::unexpected(workspace_locked_error());
  WorkspaceFence fence{std::move(*witness), start_operation_timer(command, analytics), nullptr, std::nullopt};
  fence.slot = states->find<WorkspaceSlot>();
  if (fence.slot) fence.store = fence.slot->current();
  return fence;
}

CommandReply check_workspace_fence(WorkspaceFence& fence, CommandReply result) {
  return check_workspace_fence(fence, std::move(result), std::chrono::steady_clock::now());
}

CommandReply check_workspace_fence(WorkspaceFence& fence, CommandReply result,
                                   std::chrono::steady_clock::time_point now) {
  const auto& runtime = fence.witness.runtime;
  // Both counters unchanged: no lock happened and none was requested since
  // the command started (the guard counts requests before their body runs).
  const bool holds = runtime && runtime->lock_counter() == fence.witness.lock_counter &&
                     runtime->lock_requests() == fence.witness.lock_requests && same_workspace(fence);
  std::optional<OperationTimer> timer = std::exchange(fence.timer, std::nullopt);
  if (!holds) return std::unexpected(workspace_locked_error());
  if (timer && !timer->finished->exchange(true) && result.has_value()) {
    const DurationBucket bucket = duration_bucket_between(timer->start, now);
    try {
      timer->analytics->queue_analytics_event(
          AnalyticsEvent{kAnalyticsOperationCompleted, timer->name, static_cast<std::uint8_t>(bucket)});
    } catch (...) {
      // The event is lost; the command's answer is not.
    }
  }
  return result;
}

CommandError workspace_locked_error() { return CommandError{std::string(kWorkspaceLockedCode)}; }

}  // namespace velk::desktop
