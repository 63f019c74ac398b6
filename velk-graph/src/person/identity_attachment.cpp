#include "velk-graph/src/person/identity_attachment.h"

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

StoreStatus attach_identity_to_person(Connection& connection, std::int64_t identity_id, std::int64_t person_id,
                                      AttachmentMethod method) {
  if (auto s = connection.execute("UPDATE source_identity SET person_id = ?1 WHERE id = ?2", person_id, identity_id);
      !s) {
    return s;
  }
  const std::int64_t now = unix_now_secs();
  if (method == AttachmentMethod::owner_identity) {
    return connection.execute(
        "INSERT INTO person_identity_link(identity_id, person_id, method, rule_id, evidence_strength, actor, "
        "evidence_json, valid_from) VALUES (?1, ?2, 'owner_identity', 'R2.owner_identity.v1', 1.0, 'system', "
        "json_object('identityId', ?1), ?3)",
        identity_id, person_id, now);
  }
  return connection.execute(
      "INSERT INTO person_identity_link(identity_id, person_id, method, rule_id, evidence_strength, actor, "
      "evidence_json, valid_from) VALUES (?1, ?2, 'bootstrap', NULL, 0.0, 'system', '{}', ?3)",
      identity_id, person_id, now);
}

StoreStatus merge_emptied_contact(Connection& connection, std::int64_t emptied, std::int64_t target) {
  const std::int64_t now = unix_now_secs();
  if (auto s = connection.execute(
          "UPDATE person SET status = 'merged', merged_into = ?2, updated_at = ?3 "
          "WHERE id = ?1 AND kind = 'contact' AND status = 'active' "
          "AND NOT EXISTS(SELECT 1 FROM source_identity WHERE person_id = ?1)",
          emptied, target, now);
      !s) {
    return s;
  }
  if (connection.changes() != 1) return {};
  if (auto s = connection.execute("UPDATE person_redirect SET to_person_id = ?2 WHERE to_person_id = ?1", emptied,
                                  target);
      !s) {
    return s;
  }
  if (auto s = connection.execute("UPDATE person SET merged_into = ?2 WHERE merged_into = ?1 AND status = 'merged'",
                                  emptied, target);
      !s) {
    return s;
  }
  return connection.execute("INSERT INTO person_redirect(from_person_id, to_person_id, created_at) VALUES (?1, ?2, ?3)",
                            emptied, target, now);
}

}  // namespace velk::graph
