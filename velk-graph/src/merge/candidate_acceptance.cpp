#include "velk-graph/src/merge/candidate_acceptance.h"

#include "velk-graph/src/merge/feature_transactions.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {

StoreResult<CandidateAcceptance> accept_merge_candidate(const Store& store, std::int64_t candidate_id,
                                                        bool owner_confirmed, const CandidateAcceptStep& accept) {
  if (candidate_id <= 0) return fail(StoreErrorKind::invalid_selection);
  return run_locked_immediate(store, [&](Connection& conn) { return accept(conn, candidate_id, owner_confirmed); });
}

StoreResult<std::optional<std::string>> merge_name_key(Connection& conn, std::int64_t identity_id,
                                                       std::int64_t person_id) {
  auto stmt = conn.cached(
      "SELECT name.name_key FROM rule_merge_name name JOIN source_identity identity ON identity.id=name.identity_id"
      " WHERE name.identity_id=?1 AND identity.person_id=?2");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(identity_id, person_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return row_columns::optional_text(*stmt, 0);
}

StoreResult<bool> is_active_contact(Connection& conn, std::int64_t person_id) {
  auto stmt = conn.cached("SELECT id, public_id, kind FROM person WHERE id = ?1 AND status = 'active'");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto kind = row_columns::text(*stmt, 2);
  if (!kind) return fail(kind.error());
  return *kind == "contact";
}

}  // namespace velk::graph
