#include "velk-graph/src/storage/migration/context_memory_triggers.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/storage/migration/step_helpers.h"

namespace velk::graph::schema {
namespace {

std::string invalidation_trigger_sql(const AnalyticsInvalidationTrigger& trigger) {
  std::string sql = "CREATE TRIGGER ";
  sql.append(trigger.name).append(" ").append(trigger.timing).append(" ON ").append(trigger.table);
  if (!trigger.condition.empty()) sql.append(" WHEN ").append(trigger.condition);
  sql.append("\nBEGIN\n  UPDATE context_memory_analytics_build SET invalidated=1 WHERE invalidated=0");
  if (!trigger.builds.empty()) sql.append(" AND ").append(trigger.builds);
  sql.append(";\nEND;\n");
  return sql;
}

StoreStatus create_invalidation_triggers(Connection& connection) {
  if (auto created = connection.exec(kContextAggregateInvalidatedTrigger); !created) return created;
  for (const auto& trigger : kAnalyticsInvalidationTriggers) {
    if (auto created = connection.exec(invalidation_trigger_sql(trigger)); !created) return created;
  }
  return {};
}

// ---- definition eligibility ----

StoreError eligibility_text_fault(std::string_view what) {
  return StoreError::with_detail(StoreErrorKind::internal_error, "EligibilityConditionText",
                                 "eligibility condition text is malformed: " + std::string(what));
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// The conditions below write "<key><=bound(<name>)" for "<key> is within the
// snapshot bound <name>"; each becomes the shared bound test, which passes
// everything when there is no snapshot.
StoreResult<std::string> with_bound_tests(std::string_view condition) {
  static constexpr std::string_view kMarker = "<=bound(";
  std::string out;
  std::size_t done = 0;
  for (auto at = condition.find(kMarker); at != std::string_view::npos; at = condition.find(kMarker, done)) {
    std::size_t key_start = at;
    while (key_start > done && is_key_char(condition[key_start - 1])) --key_start;
    const std::size_t name_start = at + kMarker.size();
    const std::size_t name_end = condition.find(')', name_start);
    if (key_start == at || name_end == std::string_view::npos) return fail(eligibility_text_fault("bound"));
    out.append(condition.substr(done, key_start - done));
    out.append(eligibility_bound_test(condition.substr(key_start, at - key_start),
                                      condition.substr(name_start, name_end - name_start)));
    done = name_end + 1;
  }
  out.append(condition.substr(done));
  return out;
}

StoreStatus create_pair(Connection& connection, std::string_view table, std::string_view event,
                        std::string_view condition) {
  auto expanded = with_bound_tests(condition);
  if (!expanded) return fail(expanded.error());
  return create_eligibility_trigger_pair(connection, table, event, *expanded);
}

// "NEW.<c> IS NOT OLD.<c>" for each column, joined with " OR ".
std::string any_changed(std::initializer_list<std::string_view> columns) {
  std::string changed;
  for (std::string_view column : columns) {
    if (!changed.empty()) changed += " OR ";
    changed.append("NEW.").append(column).append(" IS NOT OLD.").append(column);
  }
  return changed;
}

// ---- the tables whose updates are watched column by column and count only
// for rows in the snapshot; their deletes count when the old row is in it
// (always, for a table without a context condition) ----

struct WatchedTable {
  std::string_view table;
  std::vector<std::string_view> columns;
};

const std::vector<WatchedTable>& watched_tables() {
  static const std::vector<WatchedTable> tables = {
      {"chat", {"account_id", "external_id", "kind", "container_kind", "direct_peer_identity_id"}},
      {"context_memory_assignment", {"object_id", "claim_id"}},
      {"context_memory_derivation", {"active"}},
      {"context_memory_evidence",
       {"claim_id", "evidence_key", "source_kind", "source_row_id", "byte_start", "byte_end", "source_sha256",
        "fragment_sha256", "actor_identity_id", "role"}},
      {"context_memory_label", {"object_id", "run_id", "name", "definition", "revision"}},
      {"context_memory_object", {"id", "kind", "anchor_hash", "first_seen"}},
      {"context_memory_observation",
       {"logical_id", "verification_run_id", "speaker_identity_id", "subject_identity_id", "addressee_identity_id",
        "kind", "act", "message_at", "event_at"}},
      {"context_memory_relation", {"from_id", "to_id", "kind", "run_id", "evidence_json"}},
      {"context_memory_retained_basis",
       {"source_sha256", "fragment_sha256", "actor_hash", "byte_start", "byte_end", "role"}},
      {"context_memory_retained_meaning", {"descriptor_json"}},
      {"context_memory_split_derivation", {"active", "complete"}},
      {"gmail_mail", {"account_id", "stable_key", "from_identity_id", "occurred_at", "current_revision_id"}},
      {"gmail_mail_classification", {"revision_id", "classifier_version", "category", "retained_class"}},
      {"gmail_mail_party", {"revision_id", "identity_id", "role"}},
      {"gmail_mail_revision",
       {"mail_id", "body_text", "headers_json", "labels_json", "review_reasons_json", "plain_text_flow"}},
      {"identifier", {"kind", "value_norm"}},
      {"identity_attribute_observation",
       {"identity_id", "field", "value", "provenance", "as_of", "observation_key"}},
      {"identity_identifier", {"identity_id", "identifier_id", "display_value", "valid_to"}},
      {"message",
       {"current_revision_id", "deleted_observed_at", "author_identity_id", "occurred_at", "account_id", "chat_id",
        "external_id"}},
      {"message_deletion_observation", {"message_id", "artifact_id"}},
      {"message_revision",
       {"content_text", "payload_metadata_json", "evidence_status", "is_current", "message_id"}},
      {"source_account", {"platform", "external_id"}},
      {"source_identity", {"account_id", "external_id", "person_id", "is_owner", "label"}},
  };
  return tables;
}

StoreStatus create_watched_table_pairs(Connection& connection) {
  for (const auto& watched : watched_tables()) {
    if (auto updated = create_eligibility_update_triggers(connection, watched.table, watched.columns); !updated) {
      return updated;
    }
    const auto old_row = context_snapshot_condition(watched.table, RowSide::old_row);
    if (auto deleted = create_pair(connection, watched.table, "DELETE", old_row ? *old_row : "1"); !deleted) {
      return deleted;
    }
  }
  return {};
}

// ---- the remaining pairs, table by table ----

// A mail revision counts when its mail is in the snapshot, or when its
// sender or one of its parties is a cold candidate in the snapshot.
constexpr std::string_view kNewMailRevisionInSnapshot =
    "EXISTS(SELECT 1 FROM gmail_mail_revision r WHERE r.id=NEW.revision_id AND r.mail_id<=bound(mail_upper))"
    "OR EXISTS(SELECT 1 FROM gmail_mail m JOIN source_identity i ON i.id=m.from_identity_id "
    "JOIN mail_cold_candidate cold ON cold.person_id=i.person_id WHERE m.current_revision_id=NEW.revision_id "
    "AND cold.person_id<=bound(person_upper)LIMIT 1)"
    "OR EXISTS(SELECT 1 FROM gmail_mail_party p JOIN source_identity i ON i.id=p.identity_id "
    "JOIN mail_cold_candidate cold ON cold.person_id=i.person_id WHERE p.revision_id=NEW.revision_id "
    "AND cold.person_id<=bound(person_upper)LIMIT 1)";

// An identity counts when it is the actor of evidence for an object in the
// snapshot, or when its person is hidden by the owner or is the owner.
constexpr std::string_view kNewIdentityCounts =
    "(EXISTS(SELECT 1 FROM context_memory_evidence e JOIN context_memory_assignment a ON a.claim_id=e.claim_id "
    "JOIN context_memory_object o ON o.id=a.object_id WHERE e.actor_identity_id=NEW.identity_id "
    "AND o.first_seen<=bound(catalog_upper)LIMIT 1)"
    "OR EXISTS(SELECT 1 FROM source_identity i JOIN person p ON p.id=i.person_id "
    "LEFT JOIN person_owner_state h ON h.person_id=p.id WHERE i.id=NEW.identity_id "
    "AND(h.hidden=1 OR p.kind='owner')))";

// The run `OLD.id` labelled, verified or related an object in the snapshot.
constexpr std::string_view kOldRunTouchedSnapshot =
    "(EXISTS(SELECT 1 FROM context_memory_label l JOIN context_memory_object o ON o.id=l.object_id "
    "WHERE l.run_id=OLD.id AND(o.first_seen<=bound(catalog_upper))LIMIT 1)"
    "OR EXISTS(SELECT 1 FROM context_memory_observation v JOIN context_memory_assignment a ON a.claim_id=v.claim_id "
    "JOIN context_memory_object o ON o.id=a.object_id WHERE v.verification_run_id=OLD.id "
    "AND(o.first_seen<=bound(catalog_upper))LIMIT 1)"
    "OR EXISTS(SELECT 1 FROM context_memory_relation x JOIN context_memory_object o ON o.id IN(x.from_id,x.to_id)"
    "WHERE x.run_id=OLD.id AND(o.first_seen<=bound(catalog_upper))LIMIT 1))";

// The claim `OLD.id` is assigned to an object in the snapshot.
constexpr std::string_view kOldClaimInSnapshot =
    "EXISTS(SELECT 1 FROM context_memory_assignment a JOIN context_memory_object o ON o.id=a.object_id "
    "WHERE a.claim_id=OLD.id AND(o.first_seen<=bound(catalog_upper))LIMIT 1)";

struct Pair {
  std::string_view table;
  std::string_view event;
  std::string condition;
};

std::vector<Pair> remaining_pairs() {
  const std::string always = "1";
  const std::string object_of_new =
      "EXISTS(SELECT 1 FROM context_memory_object o WHERE o.id=NEW.object_id AND o.first_seen<=bound(catalog_upper))";
  const std::string claim_of_new =
      "EXISTS(SELECT 1 FROM context_memory_assignment a JOIN context_memory_object o ON o.id=a.object_id "
      "WHERE a.claim_id=NEW.claim_id AND o.first_seen<=bound(catalog_upper)LIMIT 1)";
  const std::string run_of_new_labelled =
      "EXISTS(SELECT 1 FROM context_memory_label l JOIN context_memory_object o ON o.id=l.object_id "
      "WHERE l.run_id=NEW.run_id AND o.first_seen<=bound(catalog_upper)LIMIT 1)";
  const std::string new_mail_revision(kNewMailRevisionInSnapshot);
  const std::string new_identity(kNewIdentityCounts);
  const std::string old_run(kOldRunTouchedSnapshot);
  const std::string old_claim(kOldClaimInSnapshot);
  return {
      {"context_memory_assignment", "INSERT", object_of_new},
      {"context_memory_decision", "INSERT", always},
      {"context_memory_decision", "UPDATE", always},
      {"context_memory_decision", "DELETE", always},
      {"context_memory_decision_basis", "INSERT", always},
      {"context_memory_decision_basis", "UPDATE", always},
      {"context_memory_decision_basis", "DELETE", always},
      {"context_memory_derivation", "INSERT", run_of_new_labelled},
      {"context_memory_evidence", "INSERT", claim_of_new},
      {"context_memory_label", "INSERT", object_of_new},
      {"context_memory_observation", "INSERT", claim_of_new},
      {"context_memory_owner_allocation", "INSERT", always},
      {"context_memory_owner_allocation", "UPDATE", always},
      {"context_memory_owner_allocation", "DELETE", always},
      {"context_memory_relation", "INSERT",
       "EXISTS(SELECT 1 FROM context_memory_object o WHERE o.id IN(NEW.from_id,NEW.to_id)"
       "AND o.first_seen<=bound(catalog_upper))"},
      {"context_memory_resolution_veto", "INSERT", always},
      {"context_memory_resolution_veto", "UPDATE", always},
      {"context_memory_resolution_veto", "DELETE", always},
      {"context_memory_retained_basis", "INSERT",
       "EXISTS(SELECT 1 FROM context_memory_retained_meaning m JOIN context_memory_object o ON o.id=m.object_id "
       "WHERE m.id=NEW.snapshot_id AND o.first_seen<=bound(catalog_upper)LIMIT 1)"},
      {"context_memory_retained_meaning", "INSERT", object_of_new},
      {"context_memory_source_binding", "INSERT",
       "EXISTS(SELECT 1 FROM context_memory_retained_basis b JOIN context_memory_retained_meaning m "
       "ON m.id=b.snapshot_id JOIN context_memory_object o ON o.id=m.object_id WHERE b.record_hash=NEW.record_hash "
       "AND b.source_sha256=NEW.source_sha256 AND b.actor_hash=NEW.actor_hash "
       "AND o.first_seen<=bound(catalog_upper)LIMIT 1)"},
      {"context_memory_source_binding", "UPDATE",
       any_changed({"record_hash", "source_sha256", "actor_hash", "source_kind", "source_row_id"})},
      {"context_memory_source_binding", "DELETE", always},
      {"context_memory_split_leaf", "INSERT", run_of_new_labelled},
      {"context_memory_split_leaf", "DELETE",
       context_snapshot_condition("context_memory_split_leaf", RowSide::old_row).value_or(always)},
      {"gmail_correspondent_override", "INSERT", always},
      {"gmail_correspondent_override", "UPDATE",
       any_changed({"verdict", "account_external_id", "normalized_address"})},
      {"gmail_correspondent_override", "DELETE", always},
      {"gmail_import_observation", "INSERT", new_mail_revision},
      {"gmail_import_observation", "UPDATE", any_changed({"run_id", "mail_id", "revision_id", "kind"})},
      {"gmail_import_observation", "DELETE", always},
      {"gmail_import_run", "UPDATE",
       "(NEW.state IS NOT OLD.state OR NEW.source_key IS NOT OLD.source_key OR NEW.account_id IS NOT OLD.account_id)"
       "AND EXISTS(SELECT 1 FROM gmail_import_observation o WHERE o.run_id=NEW.id AND("
       "EXISTS(SELECT 1 FROM gmail_mail_revision r WHERE r.id=o.revision_id AND r.mail_id<=bound(mail_upper))"
       "OR EXISTS(SELECT 1 FROM gmail_mail m JOIN source_identity i ON i.id=m.from_identity_id "
       "JOIN mail_cold_candidate cold ON cold.person_id=i.person_id WHERE m.current_revision_id=o.revision_id "
       "AND cold.person_id<=bound(person_upper)LIMIT 1)"
       "OR EXISTS(SELECT 1 FROM gmail_mail_party p JOIN source_identity i ON i.id=p.identity_id "
       "JOIN mail_cold_candidate cold ON cold.person_id=i.person_id WHERE p.revision_id=o.revision_id "
       "AND cold.person_id<=bound(person_upper)LIMIT 1))LIMIT 1)"},
      {"gmail_import_run", "DELETE", always},
      {"gmail_mail_classification", "INSERT", new_mail_revision},
      {"gmail_mail_owner_override", "INSERT", always},
      {"gmail_mail_owner_override", "UPDATE", any_changed({"verdict", "account_external_id", "stable_key"})},
      {"gmail_mail_owner_override", "DELETE", always},
      {"gmail_mail_party", "INSERT", new_mail_revision},
      {"identity_attribute_observation", "INSERT",
       new_identity +
           "AND NEW.field IN('display_name','given_name','family_name')"
           "AND NOT EXISTS(SELECT 1 FROM identity_attribute_observation old WHERE old.identity_id=NEW.identity_id "
           "AND old.field IN('display_name','given_name','family_name')AND old.value=NEW.value "
           "AND old.id<>NEW.id LIMIT 1)"},
      {"identity_identifier", "INSERT",
       new_identity +
           "AND EXISTS(SELECT 1 FROM identifier WHERE id=NEW.identifier_id AND kind='email')"
           "AND NOT EXISTS(SELECT 1 FROM identity_identifier old WHERE old.identity_id=NEW.identity_id "
           "AND old.identifier_id=NEW.identifier_id AND old.display_value=NEW.display_value "
           "AND old.id<>NEW.id LIMIT 1)"},
      {"intelligence_analysis_run", "UPDATE",
       "((OLD.state='published' AND NEW.state IS NOT OLD.state)OR NEW.task IS NOT OLD.task)AND" + old_run},
      {"intelligence_analysis_run", "DELETE", "OLD.state IN('published','stale')AND" + old_run},
      {"intelligence_claim", "UPDATE",
       "(" + old_claim +
           ")AND EXISTS(SELECT 1 FROM context_memory_observation WHERE claim_id=OLD.id)"
           "AND(" +
           any_changed({"run_id", "author", "predicate", "status", "semantic_verdict", "value_json",
                        "subject_person_id", "valid_from", "valid_to"}) +
           ")"},
      {"intelligence_claim", "DELETE", old_claim},
      {"mail_cold_candidate", "INSERT", "NEW.person_id<=bound(person_upper)"},
      {"mail_cold_candidate", "DELETE", "OLD.person_id<=bound(person_upper)"},
      {"message_deletion_observation", "INSERT", always},
      {"person_owner_state", "INSERT", "NEW.hidden=1"},
      {"person_owner_state", "UPDATE", any_changed({"hidden"})},
      {"person_owner_state", "DELETE", "OLD.hidden=1"},
      {"source_identity", "INSERT",
       "EXISTS(SELECT 1 FROM person_owner_state WHERE person_id=NEW.person_id AND hidden=1)"
       "OR EXISTS(SELECT 1 FROM mail_cold_candidate WHERE person_id=NEW.person_id AND person_id<=bound(person_upper))"
       "OR EXISTS(SELECT 1 FROM person WHERE id=NEW.person_id AND kind='owner' AND status='active')"},
  };
}

StoreStatus create_eligibility_triggers(Connection& connection) {
  if (auto watched = create_watched_table_pairs(connection); !watched) return watched;
  for (const auto& pair : remaining_pairs()) {
    if (auto created = create_pair(connection, pair.table, pair.event, pair.condition); !created) return created;
  }
  return {};
}

}  // namespace

StoreStatus create_context_memory_catalog_triggers(Connection& connection) {
  if (auto invalidation = create_invalidation_triggers(connection); !invalidation) return invalidation;
  if (auto units = connection.exec(kContextMemoryUnitIndexes); !units) return units;
  if (auto withdrawal = connection.exec(kContextMemoryWithdrawalObjects); !withdrawal) return withdrawal;
  if (auto eligibility = create_eligibility_triggers(connection); !eligibility) return eligibility;
  if (auto revisions = create_context_unit_revision_triggers(connection); !revisions) return revisions;
  if (auto ready = create_resolution_ready_index(connection); !ready) return ready;
  return connection.exec(kContextMemorySourceUnitScanIndex);
}

}  // namespace velk::graph::schema
