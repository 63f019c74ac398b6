#include "velk-graph/src/merge/merge_candidate_reads.h"

#include <string>

#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {

const std::string& merge_candidates_sql() {
  static const std::string sql =
      "SELECT candidate.id,a.public_id,b.public_id,anchor_a.public_id,anchor_b.public_id, "
      "candidate.rule_id,candidate.resolver_version FROM merge_candidate candidate JOIN person a ON "
      "a.id=candidate.person_a JOIN person b ON b.id=candidate.person_b LEFT JOIN source_identity anchor_a ON "
      "anchor_a.id=candidate.anchor_a LEFT JOIN source_identity anchor_b ON anchor_b.id=candidate.anchor_b "
      "WHERE candidate.id IN (SELECT value FROM json_each(?1)) AND (?2=0 OR (" +
      person_visibility_filter("candidate.person_a") + " AND " + person_visibility_filter("candidate.person_b") +
      "))";
  return sql;
}

}  // namespace

StoreResult<std::map<std::int64_t, MergeCandidatePair>> select_merge_candidates(
    Connection& connection, std::span<const std::int64_t> candidate_ids, bool apply_visibility) {
  std::string ids = "[";
  for (std::size_t i = 0; i < candidate_ids.size(); ++i) {
    if (i > 0) ids += ',';
    ids += std::to_string(candidate_ids[i]);
  }
  ids += ']';
  auto stmt = connection.cached(merge_candidates_sql());
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(ids, apply_visibility); !b) return fail(b.error());
  std::map<std::int64_t, MergeCandidatePair> out;
  while (true) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (!*step) return out;
    const Statement& row = *stmt;
    auto id = row_columns::int64(row, 0);
    if (!id) return fail(id.error());
    MergeCandidatePair pair;
    auto a = row_columns::text(row, 1);
    if (!a) return fail(a.error());
    auto b = row_columns::text(row, 2);
    if (!b) return fail(b.error());
    auto anchor_a = row_columns::optional_text(row, 3);
    if (!anchor_a) return fail(anchor_a.error());
    auto anchor_b = row_columns::optional_text(row, 4);
    if (!anchor_b) return fail(anchor_b.error());
    auto rule = row_columns::text(row, 5);
    if (!rule) return fail(rule.error());
    auto version = row_columns::int64(row, 6);
    if (!version) return fail(version.error());
    pair.person_a_public_id = std::move(*a);
    pair.person_b_public_id = std::move(*b);
    pair.anchor_a_public_id = std::move(*anchor_a);
    pair.anchor_b_public_id = std::move(*anchor_b);
    pair.rule_id = std::move(*rule);
    pair.resolver_version = *version;
    out.insert_or_assign(*id, std::move(pair));
  }
}

}  // namespace velk::graph
