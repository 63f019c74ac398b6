#include "velk-graph/src/storage/migration/goal_steps.h"

#include <vector>

#include "velk-graph/src/storage/migration/agent_proposal_steps.h"
#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/backup_touch_steps.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/step_helpers.h"
#include "velk-graph/src/storage/migration/step_helpers_detail.h"

namespace velk::graph::schema {
namespace {

// A fragment of the circle proposal schema text, what replaces it, and how
// often it must occur there.
struct Widening {
  std::string_view from;
  std::string to;
  std::size_t expected_count;
};

std::size_t count_of(std::string_view text, std::string_view fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string_view::npos;
       at = text.find(fragment, at + fragment.size())) {
    ++count;
  }
  return count;
}

constexpr std::string_view kCircleKindListEnd = "'work.request','circle.request','circle.clarify','circle.cancel')";
constexpr std::string_view kCircleTargetListEnd = "'circle_task')";
// The last column of `agent_write_policy` and the end of its definition.
constexpr std::string_view kWritePolicyEnd = "updated_at INTEGER NOT NULL CHECK(updated_at >= 0)\n) WITHOUT ROWID;";

// `list_end` (a value list closed by ")") with `more` added before the ")".
std::string widened_list(std::string_view list_end, std::string_view more) {
  std::string out(list_end.substr(0, list_end.size() - 1));
  out.append(",").append(more).append(")");
  return out;
}

std::vector<Widening> goal_widenings() {
  std::string policy_end(kWritePolicyEnd.substr(0, kWritePolicyEnd.find('\n')));
  policy_end.append(",\n  ").append(kGoalWritePolicyCheck).append("\n) WITHOUT ROWID;");
  std::vector<Widening> widenings;
  // The kind lists of `agent_proposal` and `agent_write_policy`.
  widenings.push_back({kCircleKindListEnd, widened_list(kCircleKindListEnd, kGoalProposalKinds), 2});
  // The target kinds of `agent_proposal`.
  widenings.push_back({kCircleTargetListEnd, widened_list(kCircleTargetListEnd, kGoalTargetKinds), 1});
  widenings.push_back({kWritePolicyEnd, std::move(policy_end), 1});
  return widenings;
}

StoreError widening_anchor_missing() {
  return StoreError::with_detail(StoreErrorKind::database_error, "GoalProposalWideningAnchor",
                                 "the agent proposal schema text does not have the expected shape");
}

// The source tables a backup payload may come from once goals exist: the
// base list, then the goal tables.
std::vector<std::string_view> goal_payload_allowlist() {
  std::vector<std::string_view> names(kBackupPayloadBaseAllowlist.begin(), kBackupPayloadBaseAllowlist.end());
  names.insert(names.end(), kGoalBackupPayloadTables.begin(), kGoalBackupPayloadTables.end());
  return names;
}

// Lets agent runs follow the "goal_step" recipe. A file whose `agent_run`
// already allows it, or has no such table, keeps what it has; after a
// rebuild the agent tables' indexes (which went with the old table) and the
// agent default rows are put back where absent.
StoreStatus allow_goal_step_recipe(Connection& connection) {
  auto stored = read_table_sql(connection, "agent_run");
  if (!stored) return fail(stored.error());
  if (!*stored || (*stored)->find("'goal_step'") != std::string::npos) return {};
  if (auto rebuilt = rebuild_table_as(connection, "agent_run", kAgentRunGoalStepDefinition); !rebuilt) {
    return rebuilt;
  }
  return connection.exec(kAgentThreadsBatch);
}

}  // namespace

StoreResult<std::string> goal_proposal_schema_text() {
  std::string text = circle_proposal_schema_text(kAgentProposalTables);
  const auto widenings = goal_widenings();
  // Every fragment is checked first, so a text of the wrong shape is refused
  // whole rather than widened in part.
  for (const auto& widening : widenings) {
    if (count_of(text, widening.from) != widening.expected_count) return fail(widening_anchor_missing());
  }
  for (const auto& widening : widenings) detail::replace_every(text, widening.from, widening.to);
  return text;
}

StoreStatus widen_goal_proposal_kinds(Connection& connection) {
  auto text = goal_proposal_schema_text();
  if (!text) return fail(text.error());
  return replace_proposal_tables(connection, *text);
}

StoreStatus create_goal_tables(Connection& connection) {
  if (auto created = connection.exec(kGoalTables); !created) return created;
  if (auto added = connection.exec(kGoalTouchGrantAndReadLogColumns); !added) return added;
  const auto allowlist = goal_payload_allowlist();
  if (auto widened = ensure_backup_payload_allowlist(connection, backup_payload_create_text(), allowlist); !widened) {
    return widened;
  }
  if (auto indexed = connection.exec(kBackupPayloadUsageIndexBatch); !indexed) return indexed;
  if (auto recipe = allow_goal_step_recipe(connection); !recipe) return recipe;
  return widen_goal_proposal_kinds(connection);
}

}  // namespace velk::graph::schema
