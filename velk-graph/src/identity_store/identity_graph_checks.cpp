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

StoreResult<std::int64_t> component_violation_count(Connection& connection, const std::string& identity_ids_json,
                                                    const std::string& person_ids_json) {
  return connection.query_int64(
      "WITH ids(id) AS (SELECT value FROM json_each(?1)), persons(id) AS (SELECT value FROM json_each(?2)) SELECT "
      "(SELECT COUNT(*) FROM source_identity identity "
      "LEFT JOIN person_identity_link link ON link.identity_id = identity.id AND link.valid_to IS NULL "
      "LEFT JOIN person holder ON holder.id = identity.person_id "
      "WHERE (identity.id IN ids OR identity.person_id IN persons) AND (identity.person_id IS NULL OR link.id IS NULL "
      "OR link.person_id <> identity.person_id OR holder.status <> 'active'))"
      " + (SELECT COUNT(*) FROM person active_person WHERE active_person.id IN persons "
      "AND active_person.status = 'active' "
      "AND NOT EXISTS(SELECT 1 FROM source_identity held WHERE held.person_id = active_person.id))"
      " + (SELECT COUNT(*) FROM person_identity_link open_link WHERE open_link.valid_to IS NULL "
      "AND (open_link.identity_id IN ids OR open_link.person_id IN persons) "
      "AND NOT EXISTS(SELECT 1 FROM source_identity linked WHERE linked.id = open_link.identity_id "
      "AND linked.person_id = open_link.person_id))"
      " + (SELECT COUNT(*) FROM owner_join_member member JOIN owner_join_cohort cohort ON cohort.id = member.cohort_id "
      "WHERE member.active <> (cohort.state = 'active') AND member.subject_id IN ("
      "SELECT subject.id FROM owner_join_subject subject JOIN source_account account "
      "ON account.platform = subject.platform AND account.external_id = subject.account_external_id "
      "JOIN source_identity identity ON identity.account_id = account.id "
      "AND identity.external_id = subject.identity_external_id "
      "WHERE subject.key_kind = 'external' AND identity.id IN ids "
      "UNION SELECT subject.id FROM owner_join_subject subject JOIN source_identity identity "
      "ON identity.public_id = subject.identity_public_id "
      "WHERE subject.key_kind = 'incarnation' AND identity.id IN ids))",
      identity_ids_json, person_ids_json);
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
