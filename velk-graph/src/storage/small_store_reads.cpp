#include "velk-graph/src/storage/small_store_reads.h"

#include <algorithm>
#include <limits>

#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {


constexpr std::string_view kOwnerPinnedIdentitiesSql =
    "SELECT account.platform, account.external_id, identity.external_id FROM source_identity identity "
    "INDEXED BY source_identity_by_person JOIN source_account account ON account.id = identity.account_id "
    "JOIN person_identity_link link INDEXED BY one_open_link_per_identity ON link.identity_id = identity.id "
    "AND link.valid_to IS NULL WHERE identity.person_id = ?1 AND identity.is_owner = 0 AND identity.strength "
    "<> 'handle' AND account.platform <> 'manual' AND identity.external_id NOT LIKE 'username:%' AND "
    "identity.external_id NOT LIKE 'ab:%' AND link.actor = 'owner' AND link.rule_id IS NOT "
    "'owner.split_retained.v1' AND link.cohort_managed=0 ORDER BY identity.id";

// A run is private unless its request is a small JSON object that names no
// owner feedback and no private plan source.
constexpr std::string_view kPrivateRun =
    "CASE WHEN run.request_json IS NULL THEN 1 "
    "WHEN length(CAST(run.request_json AS BLOB))>16777216 THEN 1 "
    "WHEN NOT json_valid(run.request_json) THEN 1 "
    "WHEN json_type(run.request_json)<>'object' THEN 1 "
    "WHEN json_type(run.request_json,'$.owner_goal_feedback_revision') IS NOT NULL THEN 1 "
    "WHEN json_type(run.request_json,'$.plan_source') IS NULL THEN 0 "
    "WHEN json_type(run.request_json,'$.plan_source')<>'object' THEN 1 "
    "WHEN json_type(run.request_json,'$.plan_source.private_owner_shared') IS NOT NULL THEN 1 "
    "WHEN json_type(run.request_json,'$.plan_source.private_owner_selection') IS NOT NULL THEN 1 "
    "ELSE 0 END";

const std::string& strategy_outcomes_sql() {
  static const std::string sql =
      "SELECT outcome.id, run.goal_version_id, outcome.outcome_kind, outcome.notes, outcome.occurred_at, "
      "CASE WHEN json_valid(action.snapshot_json) THEN json_extract(action.snapshot_json,'$.person_id') END, "
      "run.id FROM strategy_action_outcome outcome JOIN strategy_action action ON action.id=outcome.action_id "
      "JOIN strategy_plan plan ON plan.id=action.plan_id JOIN strategy_run run ON run.id=plan.run_id "
      "WHERE NOT EXISTS(SELECT 1 FROM backup_import_entity_map restored WHERE "
      "restored.target_table='strategy_action' AND restored.target_key=action.id) AND (" +
      std::string(kPrivateRun) +
      ")=0 AND (outcome.outcome_kind LIKE ?1 ESCAPE '\\' OR outcome.notes LIKE ?1 ESCAPE '\\' OR "
      "(CASE WHEN json_valid(action.snapshot_json) THEN json_remove(action.snapshot_json,'$.person_name') END) "
      "LIKE ?1 ESCAPE '\\') AND (?2=0 OR (COALESCE(outcome.occurred_at,-9223372036854775808),outcome.id)<(?3,?4)) "
      "ORDER BY COALESCE(outcome.occurred_at,-9223372036854775808) DESC, outcome.id DESC LIMIT ?5";
  return sql;
}

StoreResult<StrategyOutcomeHit> read_outcome_hit(const Statement& row) {
  StrategyOutcomeHit hit;
  auto id = row_columns::text(row, 0);
  if (!id) return fail(id.error());
  auto goal_version = row_columns::text(row, 1);
  if (!goal_version) return fail(goal_version.error());
  auto kind = row_columns::text(row, 2);
  if (!kind) return fail(kind.error());
  auto notes = row_columns::text(row, 3);
  if (!notes) return fail(notes.error());
  auto occurred = row_columns::optional_int64(row, 4);
  if (!occurred) return fail(occurred.error());
  auto run = row_columns::text(row, 6);
  if (!run) return fail(run.error());
  hit.outcome_id = std::move(*id);
  hit.goal_version_id = std::move(*goal_version);
  hit.outcome_kind = std::move(*kind);
  hit.notes = std::move(*notes);
  hit.occurred_at = *occurred;
  hit.person_id = row.column_text(5);
  hit.run_id = std::move(*run);
  return hit;
}

}  // namespace

StoreResult<std::vector<ClaimAnchorQuote>> claim_anchor_quotes(Connection& connection, std::string_view claim_key,
                                                               std::int64_t limit) {
  auto stmt = connection.cached(
      "SELECT quote_ordinal,record_hash,source_sha256,byte_start,byte_end,fragment_sha256, "
      "speaker_hash,source_kind FROM context_claim_anchor WHERE claim_key=?1 ORDER BY quote_ordinal LIMIT ?2");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(claim_key, limit); !b) return fail(b.error());
  return collect_rows<ClaimAnchorQuote>(*stmt, [](const Statement& row) -> StoreResult<ClaimAnchorQuote> {
    ClaimAnchorQuote quote;
    std::string* texts[] = {&quote.record_hash, &quote.source_sha256, &quote.fragment_sha256,
                            &quote.speaker_hash, &quote.source_kind};
    const int text_columns[] = {1, 2, 5, 6, 7};
    for (int i = 0; i < 5; ++i) {
      auto text = row_columns::text(row, text_columns[i]);
      if (!text) return fail(text.error());
      *texts[i] = std::move(*text);
    }
    std::int64_t* numbers[] = {&quote.quote_ordinal, &quote.byte_start, &quote.byte_end};
    const int number_columns[] = {0, 3, 4};
    for (int i = 0; i < 3; ++i) {
      auto number = row_columns::int64(row, number_columns[i]);
      if (!number) return fail(number.error());
      *numbers[i] = *number;
    }
    return quote;
  });
}

StoreResult<bool> source_identity_exists(Connection& connection, std::int64_t identity_id) {
  return connection.query_bool("SELECT EXISTS(SELECT 1 FROM source_identity WHERE id=?1)", identity_id);
}

StoreResult<std::vector<PinnedIdentity>> owner_pinned_identities(Connection& connection, std::int64_t person_id) {
  auto stmt = connection.cached(kOwnerPinnedIdentitiesSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
  return collect_rows<PinnedIdentity>(*stmt, [](const Statement& row) -> StoreResult<PinnedIdentity> {
    PinnedIdentity pin;
    std::string* texts[] = {&pin.platform, &pin.account_external_id, &pin.identity_external_id};
    for (int i = 0; i < 3; ++i) {
      auto text = row_columns::text(row, i);
      if (!text) return fail(text.error());
      *texts[i] = std::move(*text);
    }
    return pin;
  });
}

StoreResult<std::string> set_rollback_journal(Connection& connection) {
  auto stmt = connection.prepare("PRAGMA journal_mode=DELETE");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) {
    return fail(StoreError::with_detail(StoreErrorKind::database_error, "JournalModeMissing",
                                        "journal mode change reported no mode"));
  }
  return stmt->column_text_or_empty(0);
}

std::string contains_like_pattern(std::string_view text) {
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

StoreResult<StrategyOutcomePage> search_strategy_outcomes(Connection& connection, std::string_view search_text,
                                                          std::uint32_t page_size,
                                                          const std::optional<StrategyOutcomeCursor>& cursor,
                                                          const QueryContext* agent_query) {
  if (agent_query) {
    if (auto s = check_query_deadline(*agent_query); !s) return fail(s.error());
  }
  if (page_size == 0) return fail(StoreErrorKind::invalid_selection);
  const std::int64_t page = std::min<std::uint32_t>(page_size, kMaxStrategyOutcomePage);
  auto stmt = connection.cached(strategy_outcomes_sql());
  if (!stmt) return fail(stmt.error());
  const std::int64_t cursor_time =
      cursor ? cursor->occurred_at.value_or(std::numeric_limits<std::int64_t>::min()) : 0;
  const std::string cursor_id = cursor ? cursor->outcome_id : std::string();
  if (auto b = stmt->bind_all(contains_like_pattern(search_text), cursor.has_value(), cursor_time, cursor_id,
                              page + 1);
      !b) {
    return fail(b.error());
  }
  auto hits = collect_rows<StrategyOutcomeHit>(*stmt, read_outcome_hit);
  if (!hits) return fail(hits.error());
  StrategyOutcomePage out;
  out.hits = std::move(*hits);
  if (out.hits.size() > static_cast<std::size_t>(page)) {
    out.hits.resize(static_cast<std::size_t>(page));
    const auto& last = out.hits.back();
    out.next_cursor = StrategyOutcomeCursor{last.occurred_at, last.outcome_id};
  }
  return out;
}

}  // namespace velk::graph
