#include "velk-graph/src/merge/shared_phone_number.h"

#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr std::string_view kClaimHolds =
    "SELECT EXISTS(SELECT 1 FROM merge_candidate candidate JOIN identifier value ON value.id=?2"
    " WHERE candidate.id=?1 AND candidate.state='pending' AND candidate.resolver_version=?3 AND value.kind='phone'"
    " AND EXISTS(SELECT 1 FROM source_identity identity JOIN identity_identifier link ON link.identity_id=identity.id"
    "   WHERE identity.person_id=candidate.person_a AND link.identifier_id=?2 AND link.valid_to IS NULL)"
    " AND EXISTS(SELECT 1 FROM source_identity identity JOIN identity_identifier link ON link.identity_id=identity.id"
    "   WHERE identity.person_id=candidate.person_b AND link.identifier_id=?2 AND link.valid_to IS NULL))";

// Ended links count here: a person that once carried the number is still one
// of the people sharing it.
constexpr std::string_view kDropCandidates =
    "DELETE FROM merge_candidate WHERE state='pending' AND rule_id IN (?2,?3,?4,?5)"
    " AND (person_a IN (SELECT identity.person_id FROM identity_identifier link"
    "        JOIN source_identity identity ON identity.id=link.identity_id WHERE link.identifier_id=?1)"
    "   OR person_b IN (SELECT identity.person_id FROM identity_identifier link"
    "        JOIN source_identity identity ON identity.id=link.identity_id WHERE link.identifier_id=?1))";

}  // namespace

StoreStatus mark_shared_phone_number(const Store& store, std::int64_t candidate_id, std::int64_t identifier_id) {
  if (candidate_id <= 0 || identifier_id <= 0) return fail(StoreErrorKind::invalid_selection);
  auto guard = lock_store_writer_waiting(store);
  if (!guard) return fail(guard.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  return run_in_write_frame(**conn, [&](Connection& db) -> StoreStatus {
    auto holds = db.query_bool(kClaimHolds, candidate_id, identifier_id, kCurrentResolverVersion);
    if (!holds) return fail(holds.error());
    if (!*holds) return fail(StoreErrorKind::invalid_selection);
    if (auto s = db.execute("UPDATE identifier SET policy_generic=1 WHERE id=?1", identifier_id); !s) return s;
    if (auto s = db.execute(kDropCandidates, identifier_id, kSharedNumberRules[0], kSharedNumberRules[1],
                            kSharedNumberRules[2], kSharedNumberRules[3]);
        !s) {
      return s;
    }
    return bump_identity_revision(db);
  });
}

}  // namespace velk::graph
