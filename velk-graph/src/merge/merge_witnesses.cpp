#include "velk-graph/src/merge/merge_witnesses.h"

#include <algorithm>

#include <sqlite3.h>

#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {

// Of the pending candidates of the pair, each one's newest assessment that
// names its own persons and anchors; of those the newest overall, which must
// be the witness's own.
std::string witness_statement(bool one_candidate) {
  std::string sql =
      "SELECT witness.id,witness.person_a,witness.person_b,witness.rule_id,"
      "COALESCE(json_extract(witness.reasons_json,'$.scoreV1.score'),0.0) AS score,witness.review_rank,"
      "assessment.probability,assessment.model,assessment.prompt_version,assessment.execution_profile_digest,"
      "assessment.input_policy_digest,assessment.source_scope_digest"
      " FROM merge_candidate witness INDEXED BY sqlite_autoindex_merge_candidate_1"
      " JOIN person a ON a.id=witness.person_a"
      " JOIN person b ON b.id=witness.person_b"
      " JOIN source_identity anchor_a ON anchor_a.id=witness.anchor_a AND anchor_a.person_id=witness.person_a"
      " JOIN source_identity anchor_b ON anchor_b.id=witness.anchor_b AND anchor_b.person_id=witness.person_b"
      " JOIN merge_candidate_assessment assessment ON assessment.candidate_id=witness.id AND assessment.id=("
      "SELECT chosen.id FROM merge_candidate pair INDEXED BY sqlite_autoindex_merge_candidate_1"
      " JOIN merge_candidate_assessment chosen ON chosen.id=("
      "SELECT latest.id FROM merge_candidate_assessment latest INDEXED BY merge_assessment_latest"
      " WHERE latest.candidate_id=pair.id"
      " AND json_extract(latest.reasons_json,'$.personA')=pair.person_a"
      " AND json_extract(latest.reasons_json,'$.personB')=pair.person_b"
      " AND json_extract(latest.reasons_json,'$.anchorA')=pair.anchor_a"
      " AND json_extract(latest.reasons_json,'$.anchorB')=pair.anchor_b"
      " ORDER BY latest.created_at DESC,latest.id DESC LIMIT 1)"
      " WHERE pair.person_a=witness.person_a AND pair.person_b=witness.person_b AND pair.state='pending'"
      " AND pair.resolver_version=?1 AND pair.anchor_a IS NOT NULL AND pair.anchor_b IS NOT NULL"
      " AND pair.created_at<=?6"
      " ORDER BY chosen.created_at DESC,chosen.id DESC LIMIT 1)"
      " WHERE witness.state='pending' AND witness.resolver_version=?1 AND witness.created_at<=?6"
      " AND a.kind = 'contact' AND b.kind = 'contact' AND a.status='active' AND b.status='active'"
      " AND ";
  sql += person_visibility_filter("witness.person_a");
  sql += " AND ";
  sql += person_visibility_filter("witness.person_b");
  sql +=
      " AND (json_extract(witness.reasons_json,'$.scoreV1.score')>=?2"
      " OR (witness.rule_id='R10.address_book_card.v1' AND witness.review_rank>=0.8))"
      " AND substr(witness.rule_id, 1, length(?3)) <> ?3"
      " AND json_extract(assessment.reasons_json,'$.packBuilder')=?4"
      " AND (?5 IS NULL OR NOT EXISTS(SELECT 1 FROM model_merge_skip skip"
      " WHERE skip.run_id=?5 AND skip.candidate_id=witness.id))";
  if (one_candidate) sql += " AND witness.id=?7";
  sql += " ORDER BY score DESC, witness.id";
  return sql;
}

const std::string& witness_sql(bool one_candidate) {
  static const std::string all = witness_statement(false);
  static const std::string one = witness_statement(true);
  return one_candidate ? one : all;
}

StoreResult<double> real_column(const Statement& row, int index) {
  const int type = row.column_type(index);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
    return fail(StoreError::with_detail(StoreErrorKind::database_error, "ColumnConversion",
                                        "column " + std::to_string(index) + " is not a number"));
  }
  return row.column_double(index);
}

StoreResult<WitnessRow> read_witness_row(const Statement& row) {
  WitnessRow out;
  auto id = row_columns::int64(row, 0);
  if (!id) return fail(id.error());
  auto a = row_columns::int64(row, 1);
  if (!a) return fail(a.error());
  auto b = row_columns::int64(row, 2);
  if (!b) return fail(b.error());
  auto rule = row_columns::text(row, 3);
  if (!rule) return fail(rule.error());
  auto score = real_column(row, 4);
  if (!score) return fail(score.error());
  auto rank = real_column(row, 5);
  if (!rank) return fail(rank.error());
  auto probability = real_column(row, 6);
  if (!probability) return fail(probability.error());
  auto model = row_columns::text(row, 7);
  if (!model) return fail(model.error());
  auto prompt = row_columns::text(row, 8);
  if (!prompt) return fail(prompt.error());
  auto profile = row_columns::optional_text(row, 9);
  if (!profile) return fail(profile.error());
  auto policy = row_columns::optional_text(row, 10);
  if (!policy) return fail(policy.error());
  auto scope = row_columns::optional_text(row, 11);
  if (!scope) return fail(scope.error());
  out.candidate_id = *id;
  out.person_a = *a;
  out.person_b = *b;
  out.rule_id = std::move(*rule);
  out.score = *score;
  out.review_rank = *rank;
  out.probability = *probability;
  out.model = std::move(*model);
  out.prompt_version = std::move(*prompt);
  out.execution_profile_digest = std::move(*profile);
  out.input_policy_digest = std::move(*policy);
  out.source_scope_digest = std::move(*scope);
  return out;
}

StoreResult<std::vector<MergeWitness>> select(Connection& conn, std::optional<std::int64_t> candidate_id,
                                              std::span<const ModelAdmission> admissions,
                                              std::optional<std::int64_t> run_id, SkipTally* tally,
                                              const WitnessPairChecks& checks) {
  std::vector<MergeWitness> witnesses;
  if (admissions.empty()) return witnesses;
  std::vector<WitnessRow> rows;
  {
    auto stmt = conn.cached(witness_sql(candidate_id.has_value()));
    if (!stmt) return fail(stmt.error());
    const std::int64_t now = unix_now_secs();
    StoreStatus bound = candidate_id ? stmt->bind_all(kCurrentResolverVersion, kMinimumRuleScore,
                                                      kExcludedRulePrefix, kRequiredPackBuilder, run_id, now,
                                                      *candidate_id)
                                     : stmt->bind_all(kCurrentResolverVersion, kMinimumRuleScore,
                                                      kExcludedRulePrefix, kRequiredPackBuilder, run_id, now);
    if (!bound) return fail(bound.error());
    for (;;) {
      auto step = stmt->step();
      if (!step) return fail(step.error());
      if (!*step) break;
      auto row = read_witness_row(*stmt);
      if (!row) return fail(row.error());
      rows.push_back(std::move(*row));
    }
  }
  for (const auto& row : rows) {
    if (!witness_row_admitted(row, admissions)) continue;
    if (checks.pair_decided) {
      auto decided = checks.pair_decided(conn, row);
      if (!decided) return fail(decided.error());
      if (*decided) continue;
    }
    if (checks.pair_block) {
      auto block = checks.pair_block(conn, row);
      if (!block) return fail(block.error());
      if (*block) {
        if (tally) count_skip(*tally, **block);
        continue;
      }
    }
    witnesses.push_back(MergeWitness{row.candidate_id, row.probability});
  }
  if (const ModelAdmission* lane = find_decision_set(admissions); lane && checks.decision_phase) {
    auto decided = checks.decision_phase(conn, *lane, run_id, tally);
    if (!decided) return fail(decided.error());
    witnesses.insert(witnesses.end(), decided->begin(), decided->end());
  }
  return witnesses;
}

}  // namespace

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool witness_row_admitted(const WitnessRow& row, std::span<const ModelAdmission> admissions) {
  if (!row.input_policy_digest || !is_hex_digest(*row.input_policy_digest)) return false;
  if (!row.source_scope_digest || !is_hex_digest(*row.source_scope_digest)) return false;
  if (!row.execution_profile_digest || !is_hex_digest(*row.execution_profile_digest)) return false;
  const ModelAdmission* admission =
      find_admission(admissions, row.model, row.prompt_version, *row.execution_profile_digest);
  if (!admission) return false;
  if (std::find(admission->rule_ids.begin(), admission->rule_ids.end(), row.rule_id) == admission->rule_ids.end()) {
    return false;
  }
  if (row.probability < static_cast<double>(admission->min_probability_bps) / 10000.0) return false;
  if (row.rule_id == kAddressBookRule && row.review_rank < kAddressBookMinimumRank) return false;
  return true;
}

StoreResult<std::vector<MergeWitness>> select_merge_witnesses(Connection& conn, std::int64_t run_id,
                                                              SkipTally& tally, const WitnessPairChecks& checks) {
  return select(conn, std::nullopt, admitted_model_lanes(), run_id, &tally, checks);
}

StoreResult<std::vector<MergeWitness>> select_merge_witness(Connection& conn, std::int64_t candidate_id,
                                                            std::span<const ModelAdmission> admissions,
                                                            std::optional<std::int64_t> run_id,
                                                            const WitnessPairChecks& checks) {
  return select(conn, candidate_id, admissions, run_id, nullptr, checks);
}

}  // namespace velk::graph
