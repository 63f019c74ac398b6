#include "velk-graph/src/mesh/circle_owner_action.h"

namespace velk::graph {
namespace {

CircleOwnerDecisionFailure classify(const StoreError& error) {
  switch (error.kind) {
    case StoreErrorKind::busy: return CircleOwnerDecisionFailure::busy;
    case StoreErrorKind::import_busy: return CircleOwnerDecisionFailure::import_busy;
    default: return CircleOwnerDecisionFailure::stale;
  }
}

}  // namespace

std::expected<std::optional<std::string>, CircleOwnerDecisionFailure> decide_circle_owner_action(
    std::string_view operation_id, std::string_view action_ref, std::string_view preview_digest,
    const CircleOwnerActionPorts& ports) {
  using Failure = CircleOwnerDecisionFailure;
  if (!ports.load || !ports.control_task || !ports.record_consent) return std::unexpected(Failure::stale);
  auto view = ports.load(operation_id, action_ref);
  if (!view) return std::unexpected(classify(view.error()));
  if (view->preview_digest != preview_digest || view->previewed_state != view->current_state) {
    return std::unexpected(Failure::stale);
  }
  if (view->pending_action) {
    if (auto done = ports.control_task(operation_id, *view->pending_action); !done) {
      return std::unexpected(classify(done.error()));
    }
    return std::optional<std::string>();
  }
  if (view->consent_requested) {
    if (auto recorded = ports.record_consent(operation_id, action_ref); !recorded) {
      return std::unexpected(classify(recorded.error()));
    }
    return std::optional<std::string>(std::string(kConsentRecorded));
  }
  return std::unexpected(Failure::nothing_to_decide);
}

}  // namespace velk::graph
