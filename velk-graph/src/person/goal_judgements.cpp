#include "velk-graph/src/person/goal_judgements.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "velk-graph/src/mesh/untrusted_json.h"
#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/mesh_scope.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 3> kJudgements{"useful", "not_useful", "unsure"};
constexpr std::array<std::string_view, 5> kReasons{"wrong_role", "no_relationship", "not_relevant",
                                                   "already_contacted", "other"};
constexpr std::array<std::string_view, 6> kStrategyVersionFields{
    "goal_template", "role_taxonomy", "tactic_taxonomy", "feature_schema", "normalization_weights",
    "portfolio_algorithm"};
constexpr std::size_t kMaxStrategyResponseBytes = 16u << 20;
constexpr int kMaxPlanCandidates = 10'001;

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return i;
  }
  return std::nullopt;
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

struct StoredJudgement {
  std::string goal_id;
  std::optional<std::string> plan_ref;
  std::int64_t card = 0;
  std::string judgement;
  std::optional<std::string> reason;
  std::optional<std::int64_t> rank;
  std::string strategy_version;
  std::int64_t created_at = 0;
};

StoreResult<std::optional<StoredJudgement>> load_goal_judgement(Connection& connection, std::string_view public_id) {
  auto stmt = connection.cached(
      "SELECT goal_id,plan_revision_ref,card_identity_id,judgement,reason_code,candidate_rank,strategy_version,"
      "created_at FROM goal_candidate_judgement WHERE public_id=?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(public_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StoredJudgement>();
  StoredJudgement stored;
  stored.goal_id = stmt->column_text_or_empty(0);
  stored.plan_ref = stmt->column_text(1);
  stored.card = stmt->column_int64(2);
  stored.judgement = stmt->column_text_or_empty(3);
  stored.reason = stmt->column_text(4);
  if (!stmt->column_is_null(5)) stored.rank = stmt->column_int64(5);
  stored.strategy_version = stmt->column_text_or_empty(6);
  stored.created_at = stmt->column_int64(7);
  return std::optional<StoredJudgement>(std::move(stored));
}

StoreResult<std::vector<std::optional<std::string>>> load_plan_candidate_refs(Connection& connection,
                                                                              std::string_view plan_id) {
  std::vector<std::optional<std::string>> refs;
  if (auto s = for_each_row(
          connection,
          "SELECT json_extract(snapshot_json,'$.person_id') FROM strategy_action WHERE plan_id=?1 ORDER BY ordinal "
          "LIMIT ?2",
          [&](const Statement& row) { refs.push_back(row.column_type(0) == 3 ? row.column_text(0) : std::nullopt); },
          plan_id, kMaxPlanCandidates);
      !s) {
    return fail(s.error());
  }
  return refs;
}

StoreStatus validate_request(const GoalJudgementRequest& request) {
  if (!is_canonical_uuid(request.public_id) || !is_canonical_uuid(request.plan_id) || request.person_ref.empty() ||
      request.person_ref.size() > 256 || (request.reason && request.judgement != GoalJudgement::not_useful)) {
    return fail(StoreErrorKind::invalid_strategy);
  }
  return {};
}

// The 1-based position of the first candidate naming the person, moved to a
// later candidate that also names it with exactly the request's text.
StoreResult<std::optional<std::int64_t>> candidate_rank(Connection& connection,
                                                        const std::vector<std::optional<std::string>>& refs,
                                                        std::int64_t person_id, std::string_view request_ref) {
  std::optional<std::int64_t> rank;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (!refs[i]) continue;
    auto resolved = resolve_eligible_person_ref(connection, *refs[i]);
    if (!resolved) return fail(resolved.error());
    if (!resolved->eligible || resolved->person->id != person_id) continue;
    const bool exact = *refs[i] == request_ref;
    if (!rank || exact) rank = static_cast<std::int64_t>(i) + 1;
    if (exact) break;
  }
  return rank;
}

}  // namespace

std::string_view goal_judgement_text(GoalJudgement judgement) { return kJudgements[static_cast<std::size_t>(judgement)]; }
std::string_view judgement_reason_text(JudgementReason reason) { return kReasons[static_cast<std::size_t>(reason)]; }

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex_lower(text[i])) return false;
  }
  return true;
}

StoreResult<StrategyPlanVersion> load_strategy_plan_version(Connection& connection, std::string_view run_id) {
  StrategyPlanVersion version;
  std::string response;
  {
    auto stmt = connection.cached("SELECT goal_version_id, response_json FROM strategy_run WHERE id=?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(run_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(StoreErrorKind::invalid_strategy);
    version.goal_id = stmt->column_text_or_empty(0);
    response = stmt->column_text_or_empty(1);
  }
  // The response was written by a model run: read it with bounds.
  auto parsed = parse_untrusted_json(response, kMaxStrategyResponseBytes);
  if (!parsed || !parsed->is_object()) return fail(StoreErrorKind::invalid_strategy);
  auto it = parsed->find("strategy_version");
  if (it == parsed->end() || !it->is_object()) return fail(StoreErrorKind::invalid_strategy);
  nlohmann::ordered_json rendered = nlohmann::ordered_json::object();
  for (const std::string_view field : kStrategyVersionFields) {
    auto value = it->find(std::string(field));
    if (value == it->end() || !value->is_string()) return fail(StoreErrorKind::invalid_strategy);
    rendered[std::string(field)] = value->get<std::string>();
  }
  version.strategy_version = sha256_hex(rendered.dump());
  return version;
}

StoreResult<GoalJudgementReply> record_goal_candidate_judgement(Connection& connection,
                                                                const GoalJudgementRequest& request,
                                                                std::int64_t now) {
  if (auto s = validate_request(request); !s) return fail(s.error());
  auto restored = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM backup_import_entity_map WHERE target_table='strategy_plan' AND target_key=?1)",
      request.plan_id);
  if (!restored) return fail(restored.error());
  if (*restored) return fail(StoreErrorKind::invalid_strategy);
  std::string run_id;
  {
    auto stmt = connection.cached("SELECT run_id FROM strategy_plan WHERE id=?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(request.plan_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row || stmt->column_is_null(0)) return fail(StoreErrorKind::invalid_strategy);
    run_id = stmt->column_text_or_empty(0);
  }
  auto plan = load_strategy_plan_version(connection, run_id);
  if (!plan) return fail(plan.error());
  auto person = resolve_eligible_person_ref(connection, request.person_ref);
  if (!person) return fail(person.error());
  if (!person->eligible) return fail(StoreErrorKind::person_not_found);
  const std::int64_t person_id = person->person->id;
  auto current = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM goal_version goal JOIN project p ON p.id=goal.project_id WHERE goal.id=?1 AND "
      "p.archived_at IS NULL AND goal.version=(SELECT MAX(g.version) FROM goal_version g WHERE "
      "g.logical_id=goal.logical_id))",
      plan->goal_id);
  if (!current) return fail(current.error());
  if (!*current) return fail(StoreErrorKind::stale_cursor);

  auto stored = load_goal_judgement(connection, request.public_id);
  if (!stored) return fail(stored.error());
  const std::optional<std::string> reason_text =
      request.reason ? std::optional<std::string>(judgement_reason_text(*request.reason)) : std::nullopt;
  if (*stored) {
    const StoredJudgement& row = **stored;
    if (row.goal_id != plan->goal_id || row.plan_ref != request.plan_id) return fail(StoreErrorKind::invalid_strategy);
    auto card_of_person = connection.query_bool(
        "SELECT EXISTS(SELECT 1 FROM source_identity identity JOIN source_account account ON "
        "account.id=identity.account_id WHERE identity.id=?1 AND identity.person_id=?2 AND identity.is_owner=0 AND "
        "account.platform='manual')",
        row.card, person_id);
    if (!card_of_person) return fail(card_of_person.error());
    if (!*card_of_person || row.judgement != goal_judgement_text(request.judgement) || row.reason != reason_text ||
        row.strategy_version != plan->strategy_version) {
      return fail(StoreErrorKind::invalid_strategy);
    }
  }
  auto refs = load_plan_candidate_refs(connection, request.plan_id);
  if (!refs) return fail(refs.error());

  GoalJudgementReply reply;
  reply.public_id = request.public_id;
  reply.goal_id = plan->goal_id;
  reply.plan_ref = request.plan_id;
  reply.judgement = request.judgement;
  reply.reason = request.reason;
  if (*stored) {
    reply.candidate_rank = (*stored)->rank.value_or(0);
    reply.created_at = (*stored)->created_at;
  } else {
    auto rank = candidate_rank(connection, *refs, person_id, request.person_ref);
    if (!rank) return fail(rank.error());
    if (!*rank || **rank > std::numeric_limits<std::int32_t>::max()) return fail(StoreErrorKind::invalid_strategy);
    auto count = connection.query_int64(
        "SELECT COUNT(*) FROM (SELECT 1 FROM goal_candidate_judgement WHERE goal_id=?1 LIMIT ?2)", plan->goal_id,
        kMaxGoalJudgements);
    if (!count) return fail(count.error());
    if (*count >= kMaxGoalJudgements) return fail(StoreErrorKind::record_limit);
    auto latest = connection.query_int64(
        "SELECT COALESCE(MAX(created_at),0) FROM goal_candidate_judgement WHERE goal_id=?1", plan->goal_id);
    if (!latest) return fail(latest.error());
    const std::int64_t created_at = std::max(now, *latest);
    auto card = ensure_owner_hiding_card(connection, person_id);
    if (!card) return fail(card.error());
    if (auto s = connection.execute(
            "INSERT INTO goal_candidate_judgement(public_id,goal_id,plan_revision_ref,card_identity_id,judgement,"
            "reason_code,candidate_rank,strategy_version,created_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
            request.public_id, plan->goal_id, request.plan_id, *card, goal_judgement_text(request.judgement),
            reason_text, **rank, plan->strategy_version, created_at);
        !s) {
      return fail(s.error());
    }
    reply.candidate_rank = **rank;
    reply.created_at = created_at;
    reply.written_now = true;
  }
  if (reply.candidate_rank < 1 || reply.candidate_rank > static_cast<std::int64_t>(refs->size()) ||
      !(*refs)[reply.candidate_rank - 1]) {
    return fail(StoreErrorKind::invalid_strategy);
  }
  reply.candidate_ref = *(*refs)[reply.candidate_rank - 1];
  return reply;
}

StoreResult<GoalJudgementReply> judge_goal_candidate_in_transaction(Connection& connection,
                                                                    const GoalJudgementRequest& request) {
  return run_in_write_frame(connection, [&](Connection& conn) {
    return record_goal_candidate_judgement(conn, request, unix_now_secs());
  });
}

}  // namespace velk::graph
