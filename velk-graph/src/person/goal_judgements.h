#pragma once
// The owner's judgement of a person a goal's strategy plan proposed: useful,
// not useful (with an optional reason) or unsure. Each judgement is an
// immutable row keyed by a client-chosen UUID, so a repeated request is
// answered with the stored row; it hangs on the person's owner card and
// records the candidate's rank in the plan and a digest of the strategy
// version that made the plan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

enum class GoalJudgement : std::uint8_t { useful = 0, not_useful = 1, unsure = 2 };
enum class JudgementReason : std::uint8_t {
  wrong_role = 0,
  no_relationship = 1,
  not_relevant = 2,
  already_contacted = 3,
  other = 4,
};
std::string_view goal_judgement_text(GoalJudgement judgement);
std::string_view judgement_reason_text(JudgementReason reason);

struct GoalJudgementRequest {
  std::string public_id;  // a canonical UUID
  std::string plan_id;    // a canonical UUID
  std::string person_ref;
  GoalJudgement judgement = GoalJudgement::useful;
  std::optional<JudgementReason> reason;
};

struct GoalJudgementReply {
  std::string public_id;
  std::string goal_id;
  std::string plan_ref;
  std::string candidate_ref;  // the plan's reference at the rank
  GoalJudgement judgement = GoalJudgement::useful;
  std::optional<JudgementReason> reason;
  std::int64_t candidate_rank = 0;
  std::int64_t created_at = 0;
  bool written_now = false;
  bool operator==(const GoalJudgementReply&) const = default;
};

inline constexpr std::int64_t kMaxGoalJudgements = 10'000;

// Lower-case hyphenated 8-4-4-4-12 hexadecimal text.
bool is_canonical_uuid(std::string_view text);

// The plan's goal version and the digest of its strategy version.
struct StrategyPlanVersion {
  std::string goal_id;
  std::string strategy_version;  // lowercase hex SHA-256 of the version's compact JSON
};

// The plan's run: its goal version, and the strategy version of the run's
// response (six text fields), as a digest. "invalid_strategy" when the
// response does not carry one.
StoreResult<StrategyPlanVersion> load_strategy_plan_version(Connection& connection, std::string_view run_id);

// Inside the caller's transaction. Refusals: "invalid_strategy",
// "person_not_found", "stale_cursor", "record_limit".
StoreResult<GoalJudgementReply> record_goal_candidate_judgement(Connection& connection,
                                                                const GoalJudgementRequest& request,
                                                                std::int64_t now);

// The same in an immediate transaction of its own.
StoreResult<GoalJudgementReply> judge_goal_candidate_in_transaction(Connection& connection,
                                                                    const GoalJudgementRequest& request);

}  // namespace velk::graph
