#pragma once
// The store reads that agents' goal tools and goal proposals share: whether
// a goal version is still current, the status of the host's automatic plan
// for an applied goal proposal, and the text search over current goals.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// True when the goal version is the newest version of its goal and the
// goal's project is not archived. The proposal flow marks an automatic plan
// stale once this turns false.
StoreResult<bool> is_current_goal_version(Connection& connection, std::string_view goal_version_id);

enum class HostPlanStatus : std::uint8_t { waiting, complete, stale };
std::string_view host_plan_status_name(HostPlanStatus status);

// The parts of an agent proposal the host plan status depends on. The kind
// and the host-plan request come from the proposal's final payload when it
// has one, else from its payload (decoded by the proposal store).
struct HostPlanProposal {
  std::string status;         // the stored proposal status
  std::string payload_kind;   // "goal.create", "goal.revise", ...
  bool asks_host_plan = false;
  std::optional<std::string> revert_json;
};

// Absent unless the proposal is an applied goal create or revise that asked
// the host to build its plan.
std::optional<HostPlanStatus> host_plan_status(const HostPlanProposal& proposal);
// The status read from a proposal's revert record alone.
HostPlanStatus host_plan_status_from_revert(const std::optional<std::string>& revert_json);

inline constexpr std::string_view kGoalPersonAnchorContext = "velk.goals.person_anchor.v1";

// The key goal tools turn person ids into anchors with, so that an anchor
// cannot be traced back to a person outside this workspace: BLAKE3 key
// derivation from the agent server's key material. Absent without material.
std::optional<RawKey> goal_person_anchor_key(std::optional<std::span<const std::uint8_t>> key_material);

struct GoalSearchCursor {
  std::int64_t created_at = 0;
  std::string id;
  bool operator==(const GoalSearchCursor&) const = default;
};

struct GoalSearchHit {
  std::string id;
  nlohmann::json goal;  // the stored goal document
  std::int64_t created_at = 0;
  std::vector<std::string> fields;  // always "objective" and "context"
};

struct GoalSearchPage {
  std::vector<GoalSearchHit> hits;
  std::optional<GoalSearchCursor> next;
};

inline constexpr std::uint32_t kMaxGoalSearchPage = 21;

// Current goals of live projects whose stored document contains `text`
// literally (LIKE wildcards in it match only themselves), newest first and
// paged by (created_at, id). The page is capped at 21 hits. When `enabled`
// is false the page is empty and the store is not touched. A stored
// document that does not decode as a JSON object fails the whole search.
StoreResult<GoalSearchPage> search_current_goals(const QueryContext& query, Connection& connection,
                                                 std::string_view text, const std::optional<GoalSearchCursor>& cursor,
                                                 std::uint32_t page_size, bool enabled);

}  // namespace velk::graph
