#pragma once
// The owner's decision on a circle action: refused as stale unless the
// preview the owner saw is still the action's current one, then carried out
// as a task control or recorded as a consent.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// A control of a circle task the owner can carry out.
struct CircleTaskControl {
  std::string command;  // "owner-close" or "cancel"
  std::int64_t expected_revision = 0;
};

// What the circle store knows about an action at decision time.
struct CircleOwnerActionView {
  std::string preview_digest;                  // digest of the action's current preview
  std::vector<std::string> previewed_state;    // revision and fingerprints the preview showed
  std::vector<std::string> current_state;      // the same values, read again now
  std::optional<CircleTaskControl> pending_action;
  bool consent_requested = false;              // an owner decision on a recipient candidate
};

struct CircleOwnerActionPorts {
  std::function<StoreResult<CircleOwnerActionView>(std::string_view operation_id, std::string_view action_ref)> load;
  // The owner task control of the circle task port.
  std::function<StoreStatus(std::string_view operation_id, const CircleTaskControl&)> control_task;
  // The owner-decision write (one gated immediate transaction; a repeated
  // decision changes nothing).
  std::function<StoreStatus(std::string_view operation_id, std::string_view action_ref)> record_consent;
};

enum class CircleOwnerDecisionFailure : std::uint8_t { busy, import_busy, stale, nothing_to_decide };

inline constexpr std::string_view kConsentRecorded = "consent_recorded";

// Success carries "consent_recorded" for the consent path and nothing for a
// task control. A digest or state mismatch, and every store failure other
// than "busy" and "import_busy", is stale.
std::expected<std::optional<std::string>, CircleOwnerDecisionFailure> decide_circle_owner_action(
    std::string_view operation_id, std::string_view action_ref, std::string_view preview_digest,
    const CircleOwnerActionPorts& ports);

}  // namespace velk::graph
