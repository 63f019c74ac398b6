// The definition-eligibility triggers: a change to a row that the stored
// eligibility snapshot covers raises the revision of each of its two
// consumers (embedding and resolution), so that both know their view of the
// context memory definitions is out of date. Schema text: a file format — the
// trigger texts end up in workspace files, so change them only together with
// a migration.
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "velk-graph/src/storage/migration/step_helpers.h"
#include "velk-graph/src/storage/migration/step_helpers_detail.h"

namespace velk::graph::schema {
namespace {

struct Consumer {
  std::string_view name;
  std::string_view key;
};

constexpr std::array<Consumer, 2> kConsumers = {{
    {"embedding", kEligibilityEmbeddingKey},
    {"resolution", kEligibilityResolutionKey},
}};

// The bounds of a snapshot: the largest key of each covered table (0 for an
// empty table), as (bound, expression) pairs in the order they are stored.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUpperBounds = {{
    {"catalog_upper", "(SELECT COALESCE(MAX(first_seen),0) FROM context_memory_object)"},
    {"person_upper", "(SELECT COALESCE(MAX(id),0) FROM person)"},
    {"message_upper", "(SELECT COALESCE(MAX(id),0) FROM message)"},
    {"mail_upper", "(SELECT COALESCE(MAX(id),0) FROM gmail_mail)"},
    {"chat_upper", "(SELECT COALESCE(MAX(id),0) FROM chat)"},
    {"identity_upper", "(SELECT COALESCE(MAX(id),0) FROM source_identity)"},
    {"account_upper", "(SELECT COALESCE(MAX(id),0) FROM source_account)"},
    {"identifier_upper", "(SELECT COALESCE(MAX(id),0) FROM identifier)"},
}};

// The trigger body for the row `key`: refuse a revision that is not an
// integer or cannot grow (a row that is not JSON counts as such), then write
// the first row or raise the revision by one.
std::string eligibility_upsert_sql(std::string_view key) {
  const std::string k(key);
  std::string sql =
      "SELECT RAISE(ABORT, '" + std::string(kEligibilityInvalidMessage) +
      "') WHERE EXISTS(SELECT 1 FROM profile_decision_cache WHERE cache_key='" + k +
      "' AND CASE WHEN json_valid(entry_json) THEN json_type(entry_json,'$.revision') IS NOT 'integer' OR "
      "json_extract(entry_json,'$.revision')=9223372036854775807 ELSE 1 END); "
      "INSERT INTO profile_decision_cache(cache_key,entry_json,stored_at) VALUES('" +
      k + "',json_object('token',lower(hex(randomblob(16))),'revision',1";
  for (const auto& [bound, expression] : kUpperBounds) {
    sql.append(",'").append(bound).append("',").append(expression);
  }
  sql.append(
      "),unixepoch()) ON CONFLICT(cache_key) DO UPDATE SET "
      "entry_json=json_set(entry_json,'$.revision',json_extract(entry_json,'$.revision')+1),stored_at=unixepoch();");
  return sql;
}

std::string within(std::string_view key, std::string_view bound) { return eligibility_bound_test(key, bound); }

// The object `object` exists and lies within the catalog bound.
std::string object_in_snapshot(std::string_view object) {
  return "EXISTS(SELECT 1 FROM context_memory_object o WHERE o.id=" + std::string(object) + " AND (" +
         within("o.first_seen", "catalog_upper") + "))";
}

// Some assignment of the claim `claim` points to an object in the snapshot.
std::string claim_in_snapshot(std::string_view claim) {
  return "EXISTS(SELECT 1 FROM context_memory_assignment a JOIN context_memory_object o ON o.id=a.object_id "
         "WHERE a.claim_id=" +
         std::string(claim) + " AND (" + within("o.first_seen", "catalog_upper") + ") LIMIT 1)";
}

// The run `run` labelled, verified or related an object in the snapshot.
std::string run_in_snapshot(std::string_view run) {
  const std::string r(run);
  const std::string bound = within("o.first_seen", "catalog_upper");
  return "EXISTS(SELECT 1 FROM context_memory_label l JOIN context_memory_object o ON o.id=l.object_id "
         "WHERE l.run_id=" +
         r + " AND (" + bound +
         ") LIMIT 1) OR EXISTS(SELECT 1 FROM context_memory_observation v JOIN context_memory_assignment a "
         "ON a.claim_id=v.claim_id JOIN context_memory_object o ON o.id=a.object_id WHERE v.verification_run_id=" +
         r + " AND (" + bound +
         ") LIMIT 1) OR EXISTS(SELECT 1 FROM context_memory_relation x JOIN context_memory_object o "
         "ON o.id IN (x.from_id,x.to_id) WHERE x.run_id=" +
         r + " AND (" + bound + ") LIMIT 1)";
}

// The revision `revision` belongs to a mail within the mail bound.
std::string mail_revision_in_snapshot(std::string_view revision) {
  return "EXISTS(SELECT 1 FROM gmail_mail_revision r WHERE r.id=" + std::string(revision) + " AND " +
         within("r.mail_id", "mail_upper") + ")";
}

// The membership test of the UPDATE pair of a source table (NEW and OLD are
// the updated row); nothing for a table without one of its own.
std::optional<std::string> source_update_membership(std::string_view table) {
  if (table == "chat") return within("OLD.id", "chat_upper");
  if (table == "message") return within("OLD.id", "message_upper");
  if (table == "message_revision" || table == "message_deletion_observation") {
    return within("OLD.message_id", "message_upper");
  }
  if (table == "gmail_mail") {
    return within("OLD.id", "mail_upper") +
           " OR EXISTS(SELECT 1 FROM source_identity i JOIN mail_cold_candidate cold ON cold.person_id=i.person_id "
           "WHERE i.id=NEW.from_identity_id)";
  }
  if (table == "gmail_mail_revision") return within("OLD.mail_id", "mail_upper");
  if (table == "gmail_mail_party" || table == "gmail_mail_classification") {
    const std::string cold_person = within("cold.person_id", "person_upper");
    return mail_revision_in_snapshot("NEW.revision_id") +
           " OR EXISTS(SELECT 1 FROM gmail_mail m JOIN source_identity i ON i.id=m.from_identity_id "
           "JOIN mail_cold_candidate cold ON cold.person_id=i.person_id WHERE m.current_revision_id=NEW.revision_id "
           "AND " +
           cold_person +
           " LIMIT 1) OR EXISTS(SELECT 1 FROM gmail_mail_party p JOIN source_identity i ON i.id=p.identity_id "
           "JOIN mail_cold_candidate cold ON cold.person_id=i.person_id WHERE p.revision_id=NEW.revision_id AND " +
           cold_person + " LIMIT 1) OR " + mail_revision_in_snapshot("OLD.revision_id");
  }
  if (table == "identifier") return within("OLD.id", "identifier_upper");
  if (table == "source_account") return within("OLD.id", "account_upper");
  if (table == "source_identity") {
    return within("OLD.id", "identity_upper") + " OR " + within("NEW.person_id", "person_upper");
  }
  if (table == "identity_identifier" || table == "identity_attribute_observation") {
    return within("OLD.identity_id", "identity_upper") +
           " OR EXISTS(SELECT 1 FROM context_memory_evidence e JOIN context_memory_assignment a "
           "ON a.claim_id=e.claim_id JOIN context_memory_object o ON o.id=a.object_id "
           "WHERE e.actor_identity_id=NEW.identity_id AND " +
           within("o.first_seen", "catalog_upper") +
           " LIMIT 1) OR EXISTS(SELECT 1 FROM source_identity i JOIN person p ON p.id=i.person_id "
           "LEFT JOIN person_owner_state h ON h.person_id=p.id WHERE i.id=NEW.identity_id "
           "AND (h.hidden=1 OR p.kind='owner'))";
  }
  return std::nullopt;
}

}  // namespace

std::string eligibility_bound_test(std::string_view key, std::string_view bound) {
  return std::string(key) + " <= COALESCE((SELECT json_extract(entry_json,'$." + std::string(bound) +
         "') FROM profile_decision_cache WHERE cache_key='" + std::string(kEligibilitySnapshotKey) +
         "'),9223372036854775807)";
}

StoreStatus create_eligibility_trigger_pair(Connection& connection, std::string_view table, std::string_view event,
                                            std::string_view condition) {
  if (!detail::is_plain_identifier(table)) return fail(detail::invalid_schema_argument("table name"));
  if (event != "INSERT" && event != "UPDATE" && event != "DELETE") {
    return fail(detail::invalid_schema_argument("trigger event"));
  }
  if (condition.empty()) return fail(detail::invalid_schema_argument("empty condition"));
  for (const auto& consumer : kConsumers) {
    std::string sql = "CREATE TRIGGER IF NOT EXISTS context_definition_eligibility_";
    sql.append(consumer.name).append("_").append(table).append("_").append(event);
    sql.append(" AFTER ").append(event).append(" ON ").append(table);
    sql.append(" WHEN ").append(condition);
    sql.append(" BEGIN ").append(eligibility_upsert_sql(kEligibilitySnapshotKey)).append(" END;");
    // Each consumer reads and raises its own row.
    detail::replace_every(sql, kEligibilitySnapshotKey, consumer.key);
    if (auto created = connection.exec(sql); !created) return created;
  }
  return {};
}

StoreStatus create_eligibility_update_triggers(Connection& connection, std::string_view table,
                                               std::span<const std::string_view> watched_columns) {
  if (!detail::is_plain_identifier(table)) return fail(detail::invalid_schema_argument("table name"));
  if (watched_columns.empty()) return fail(detail::invalid_schema_argument("empty column list"));
  std::string changed;
  for (std::string_view column : watched_columns) {
    if (!detail::is_plain_identifier(column)) return fail(detail::invalid_schema_argument("column name"));
    if (!changed.empty()) changed += " OR ";
    changed.append("NEW.").append(column).append(" IS NOT OLD.").append(column);
  }
  std::string membership;
  if (auto own = source_update_membership(table)) {
    membership = std::move(*own);
  } else {
    auto new_row = context_snapshot_condition(table, RowSide::new_row);
    auto old_row = context_snapshot_condition(table, RowSide::old_row);
    membership = new_row && old_row ? "(" + *new_row + ") OR (" + *old_row + ")" : "1";
  }
  return create_eligibility_trigger_pair(connection, table, "UPDATE", "(" + changed + ") AND (" + membership + ")");
}

std::optional<std::string> context_snapshot_condition(std::string_view table, RowSide side) {
  const std::string x = side == RowSide::new_row ? "NEW" : "OLD";
  if (table == "context_memory_object") return within(x + ".first_seen", "catalog_upper");
  if (table == "context_memory_label" || table == "context_memory_assignment" ||
      table == "context_memory_retained_meaning") {
    return object_in_snapshot(x + ".object_id");
  }
  if (table == "context_memory_relation") {
    return object_in_snapshot(x + ".from_id") + " OR " + object_in_snapshot(x + ".to_id");
  }
  if (table == "context_memory_evidence" || table == "context_memory_observation") {
    return claim_in_snapshot(x + ".claim_id");
  }
  if (table == "context_memory_derivation" || table == "context_memory_split_leaf") {
    return run_in_snapshot(x + ".run_id");
  }
  if (table == "context_memory_retained_basis") {
    return "EXISTS(SELECT 1 FROM context_memory_retained_meaning m JOIN context_memory_object o "
           "ON o.id=m.object_id WHERE m.id=" +
           x + ".snapshot_id AND (" + within("o.first_seen", "catalog_upper") + ") LIMIT 1)";
  }
  if (table == "context_memory_split_derivation") {
    return "EXISTS(SELECT 1 FROM context_memory_split_leaf s WHERE s.parent_job=" + x + ".job_id AND (" +
           run_in_snapshot("s.run_id") + ") LIMIT 1)";
  }
  return std::nullopt;
}

}  // namespace velk::graph::schema
