#include "velk-graph/src/agent_reads/goal_agent_reads.h"


#include <algorithm>

#include "velk-graph/src/storage/blake3_helper.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/small_store_reads.h"

namespace velk::graph {
namespace {

using Json = nlohmann::json;
namespace col = row_columns;

constexpr const char* kCurrentGoalVersionSql =
    "SELECT EXISTS(SELECT 1 FROM goal_version g JOIN project p ON p.id=g.project_id WHERE g.id=?1 AND "
    "p.archived_at IS NULL AND g.version=(SELECT MAX(v.version) FROM goal_version v WHERE "
    "v.logical_id=g.logical_id))";

constexpr const char* kGoalSearchSql =
    "SELECT version.id, version.goal_json, version.created_at FROM goal_version version "
    "JOIN project ON project.id=version.project_id "
    "WHERE version.goal_json LIKE ?1 ESCAPE '\\' AND project.archived_at IS NULL "
    "AND version.version=(SELECT MAX(current.version) FROM goal_version current "
    "WHERE current.logical_id=version.logical_id) "
    "AND (?2=0 OR version.created_at < ?3 OR (version.created_at = ?3 AND version.id < ?4)) "
    "ORDER BY version.created_at DESC, version.id DESC LIMIT ?5";

}  // namespace

StoreResult<bool> is_current_goal_version(Connection& connection, std::string_view goal_version_id) {
  return connection.query_bool(kCurrentGoalVersionSql, goal_version_id);
}

std::optional<RawKey> goal_person_anchor_key(std::optional<std::span<const std::uint8_t>> key_material) {
  if (!key_material) return std::nullopt;
  RawKey key;
  static_assert(sizeof(key.bytes) == kBlake3OutBytes);
  blake3_derive_key_into(kGoalPersonAnchorContext, *key_material, key.bytes);
  return key;
}

std::string_view host_plan_status_name(HostPlanStatus status) {
  switch (status) {
    case HostPlanStatus::waiting: return "waiting";
    case HostPlanStatus::complete: return "complete";
    case HostPlanStatus::stale: return "stale";
  }
  return "waiting";
}

HostPlanStatus host_plan_status_from_revert(const std::optional<std::string>& revert_json) {
  if (!revert_json) return HostPlanStatus::waiting;
  const Json revert = Json::parse(*revert_json, nullptr, false);
  if (revert.is_discarded() || !revert.is_object()) return HostPlanStatus::waiting;
  auto plan = revert.find("host_plan");
  if (plan == revert.end()) plan = revert.find("plan_id");
  if (plan != revert.end() && plan->is_string()) return HostPlanStatus::complete;
  const auto stale = revert.find("plan_stale");
  if (stale != revert.end() && stale->is_boolean() && stale->get<bool>()) return HostPlanStatus::stale;
  return HostPlanStatus::waiting;
}

std::optional<HostPlanStatus> host_plan_status(const HostPlanProposal& proposal) {
  if (proposal.payload_kind != "goal.create" && proposal.payload_kind != "goal.revise") return std::nullopt;
  if (!proposal.asks_host_plan || proposal.status != "applied") return std::nullopt;
  return host_plan_status_from_revert(proposal.revert_json);
}

StoreResult<GoalSearchPage> search_current_goals(const QueryContext& query, Connection& connection,
                                                 std::string_view text, const std::optional<GoalSearchCursor>& cursor,
                                                 std::uint32_t page_size, bool enabled) {
  GoalSearchPage page;
  if (!enabled) return page;
  if (auto s = check_query_deadline(query); !s) return fail(s.error());
  const std::int64_t limit = std::min(page_size, kMaxGoalSearchPage);

  auto stmt = connection.cached(kGoalSearchSql);
  if (!stmt) return fail(stmt.error());
  const std::optional<std::int64_t> after_created = cursor ? std::optional(cursor->created_at) : std::nullopt;
  const std::optional<std::string> after_id = cursor ? std::optional(cursor->id) : std::nullopt;
  if (auto b = stmt->bind_all(contains_like_pattern(text), std::int64_t{cursor ? 1 : 0}, after_created, after_id,
                              limit + 1);
      !b)
    return fail(b.error());
  std::int64_t rows = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (++rows > limit) break;  // the row past the page only says more follow
    auto id = col::text(*stmt, 0);
    if (!id) return fail(id.error());
    auto goal_json = col::text(*stmt, 1);
    if (!goal_json) return fail(goal_json.error());
    auto created_at = col::int64(*stmt, 2);
    if (!created_at) return fail(created_at.error());
    Json goal = Json::parse(*goal_json, nullptr, false);
    if (goal.is_discarded() || !goal.is_object()) return fail(StoreErrorKind::database_error);
    page.hits.push_back(GoalSearchHit{std::move(*id), std::move(goal), *created_at, {"objective", "context"}});
  }
  if (rows > limit && !page.hits.empty())
    page.next = GoalSearchCursor{page.hits.back().created_at, page.hits.back().id};
  return page;
}

}  // namespace velk::graph
