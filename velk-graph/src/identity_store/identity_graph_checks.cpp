#include "velk-graph/src/identity_store/identity_graph_checks.h"

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/job_store_services.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

StoreResult<std::int64_t> identity_graph_violation_count(Connection& connection) {
  // NULL comparisons do not count: an identity whose person row is missing
  // but whose open link agrees is not counted by the first term.
  return connection.query_int64(
      "SELECT "
      "(SELECT COUNT(*) FROM source_identity identity "
      "LEFT JOIN person_identity_link link ON link.identity_id = identity.id AND link.valid_to IS NULL "
      "LEFT JOIN person holder ON holder.id = identity.person_id "
      "WHERE identity.person_id IS NULL OR link.id IS NULL OR link.person_id <> identity.person_id "
      "OR holder.status <> 'active')"
      " + (SELECT COUNT(*) FROM person active_person WHERE active_person.status = 'active' "
      "AND NOT EXISTS(SELECT 1 FROM source_identity held WHERE held.person_id = active_person.id))"
      " + (SELECT COUNT(*) FROM person_identity_link open_link WHERE open_link.valid_to IS NULL "
      "AND NOT EXISTS(SELECT 1 FROM source_identity linked WHERE linked.id = open_link.identity_id "
      "AND linked.person_id = open_link.person_id))"
      " + (SELECT COUNT(*) FROM owner_join_member member JOIN owner_join_cohort cohort ON cohort.id = member.cohort_id "
      "WHERE member.active <> (cohort.state = 'active'))");
}

StoreStatus count_identity_graph_violations(Connection& connection) {
  auto count = identity_graph_violation_count(connection);
  if (!count) return fail(count.error());
  if (*count != 0) return fail(StoreErrorKind::schema_error);
  return {};
}

StoreStatus verify_graph_integrity(Connection& connection) {
  auto dangling = connection.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check");
  if (!dangling) return fail(dangling.error());
  if (*dangling != 0) return fail(StoreErrorKind::schema_error);
  if (auto s = check_quick_and_foreign_keys(connection); !s) return s;
  return count_identity_graph_violations(connection);
}

StoreStatus check_identity_graph(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  return count_identity_graph_violations(**connection);
}

}  // namespace velk::graph
