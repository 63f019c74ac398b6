#include "velk-graph/src/ingest/progressive/record_writers.h"

#include "identity-resolution/src/normalize/identifier.h"
#include "velk-graph/src/identity/attribute_observation.h"
#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph {
namespace {

constexpr std::size_t kMaxIdentifierValueBytes = 512;

bool cancelled(const ProgressiveWriteContext& context) { return import_sink::any_cancelled(context.cancel_flags); }

const std::int64_t* find_identity(const ProgressiveWriteContext& context, std::string_view external_id) {
  auto it = context.identities.find(external_id);
  return it == context.identities.end() ? nullptr : &it->second;
}

std::optional<std::string> public_id_of(Connection& connection, std::int64_t identity_id) {
  auto text = connection.query_text("SELECT public_id FROM source_identity WHERE id = ?1", identity_id);
  if (!text || !*text) return std::nullopt;
  return **text;
}

// The normal form of `value`, or none when it does not normalise.
std::optional<std::string> normal_form(IdentifierKind kind, std::string_view value) {
  auto normal = velk::identity::normalize_identifier(kind, value, std::nullopt);
  if (!normal) return std::nullopt;
  return normal->value_norm;
}

// The profile address a platform user id stands for must be the one the
// value names: the normaliser's own form of the canonical address.
bool names_profile_of(IdentifierKind kind, std::string_view value, std::string_view canonical) {
  auto given = normal_form(kind, value);
  auto expected = normal_form(kind, canonical);
  return given && expected && *given == *expected;
}

RecordStatus identifier_kind_rule(const ProgressiveWriteContext& context, const IdentifierRecord& record,
                                  IdentifierKind kind, std::string_view identity_external_id, bool stable) {
  const std::string& platform = *context.platform;
  switch (kind) {
    case IdentifierKind::phone:
    case IdentifierKind::email:
      return RecordStatus::continue_;
    case IdentifierKind::linkedin_url:
      return platform == "linkedin" && normal_form(kind, record.value) ? RecordStatus::continue_
                                                                        : RecordStatus::invalid_record;
    case IdentifierKind::twitter_user_url: {
      if (platform != "twitter" || !stable || !identity_external_id.starts_with("user:")) {
        return RecordStatus::invalid_record;
      }
      const std::string canonical = "https://x.com/i/user/" + std::string(identity_external_id.substr(5));
      return names_profile_of(kind, record.value, canonical) ? RecordStatus::continue_ : RecordStatus::invalid_record;
    }
    case IdentifierKind::facebook_user_url: {
      if (platform != "facebook" || !stable || !identity_external_id.starts_with("fbid:")) {
        return RecordStatus::invalid_record;
      }
      const std::string canonical =
          "https://www.facebook.com/profile.php?id=" + std::string(identity_external_id.substr(5));
      return names_profile_of(kind, record.value, canonical) ? RecordStatus::continue_ : RecordStatus::invalid_record;
    }
    default:
      return RecordStatus::invalid_record;
  }
}

}  // namespace

std::string next_archive_observation_key(ProgressiveWriteContext& context) {
  ++context.observation_counter;
  return "v2:" + context.artifact_id + ":" + std::to_string(context.observation_counter);
}

RecordStatus archive_identity_strength_allowed(std::string_view platform, const IdentityRecord& record) {
  const std::string& s = record.strength;
  if (platform == "linkedin") {
    if (s != "handle" && s != "scoped") return RecordStatus::invalid_record;
    if (record.external_id.starts_with("url:") && s != "handle") return RecordStatus::invalid_record;
    return RecordStatus::continue_;
  }
  if (platform == "facebook" || platform == "twitter" || platform == "gmail") {
    return s == "stable" || s == "handle" || s == "scoped" ? RecordStatus::continue_ : RecordStatus::invalid_record;
  }
  return RecordStatus::invalid_record;
}

RecordStatus archive_relation_kind_allowed(std::string_view platform, const RelationRecord& record) {
  bool allowed = false;
  if (platform == "facebook") allowed = record.kind == "connected";
  if (platform == "linkedin") allowed = record.kind == "connected" || record.kind == "contact_book";
  if (platform == "twitter") allowed = record.kind == "follows" || record.kind == "followed_by";
  if (!allowed || record.from_external_id == record.to_external_id) return RecordStatus::invalid_record;
  return RecordStatus::continue_;
}

RecordStatus write_account_record(ProgressiveWriteContext& context, const AccountRecord& record) {
  if (cancelled(context)) return RecordStatus::cancelled;
  if (context.account || record.platform.empty() || record.account_external_id.empty() ||
      record.owner_external_id.empty()) {
    return RecordStatus::invalid_record;
  }
  if (context.expected_platform && *context.expected_platform != record.platform) return RecordStatus::invalid_record;
  Connection& c = *context.connection;
  {
    auto stmt = c.cached(
        "SELECT identity.external_id FROM source_identity identity JOIN source_account account "
        "ON account.id = identity.account_id WHERE account.platform = ?1 AND account.external_id = ?2 "
        "AND identity.is_owner = 1 ORDER BY identity.id LIMIT 1");
    if (!stmt) return RecordStatus::storage_failed;
    if (!stmt->bind_all(record.platform, record.account_external_id)) return RecordStatus::storage_failed;
    auto row = stmt->step();
    if (!row) return RecordStatus::storage_failed;
    if (*row && stmt->column_text_or_empty(0) != record.owner_external_id) return RecordStatus::conflict;
  }
  auto account = c.query_int64(
      "INSERT INTO source_account(platform, external_id, owner_label, created_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(platform, external_id) DO UPDATE SET owner_label = excluded.owner_label "
      "WHERE source_account.owner_label IS NOT excluded.owner_label RETURNING id",
      record.platform, record.account_external_id, record.label.value_or(record.account_external_id),
      context.recorded_at);
  if (!account) {
    account = c.query_int64("SELECT id FROM source_account WHERE platform = ?1 AND external_id = ?2", record.platform,
                            record.account_external_id);
    if (!account) return RecordStatus::storage_failed;
  }
  if (!c.execute("UPDATE artifact_blob SET account_id = ?1 WHERE id = ?2 AND account_id IS NOT ?1", *account,
                 context.artifact_id)) {
    return RecordStatus::storage_failed;
  }
  context.account = *account;
  context.platform = record.platform;
  context.owner_external_id = record.owner_external_id;
  return RecordStatus::continue_;
}

RecordStatus record_archive_identity(ProgressiveWriteContext& context, const IdentityRecord& record) {
  if (cancelled(context)) return RecordStatus::cancelled;
  if (!context.account || !context.platform) return RecordStatus::out_of_order;
  if (auto s = archive_identity_strength_allowed(*context.platform, record); !is_continue(s)) return s;
  if (find_identity(context, record.external_id) != nullptr) return RecordStatus::continue_;
  const bool owner = context.owner_external_id && *context.owner_external_id == record.external_id;
  Connection& c = *context.connection;
  auto public_id = new_uuid_v7();
  if (!public_id) return RecordStatus::storage_failed;
  // Only a changed label is written, so a replay fires no update triggers.
  if (!c.execute("INSERT INTO source_identity(public_id, account_id, external_id, label, is_owner, strength) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(account_id, external_id) DO UPDATE SET "
                 "label = COALESCE(excluded.label, source_identity.label) "
                 "WHERE source_identity.label IS NOT COALESCE(excluded.label, source_identity.label)",
                 *public_id, *context.account, record.external_id, record.label, owner ? 1 : 0, record.strength)) {
    return RecordStatus::storage_failed;
  }
  auto stored = c.query_row("SELECT id, strength, is_owner FROM source_identity WHERE account_id = ?1 AND external_id = ?2",
                            *context.account, record.external_id);
  if (!stored) return RecordStatus::storage_failed;
  const std::int64_t identity_id = stored->column_int64(0);
  if (stored->column_text_or_empty(1) != record.strength || (stored->column_int64(2) != 0) != owner) {
    return RecordStatus::conflict;
  }
  stored = Statement();
  if (!ensure_identity_person(c, identity_id)) return RecordStatus::storage_failed;
  if (!record_identity_artifact_seen(c, identity_id, context.artifact_id)) return RecordStatus::storage_failed;
  context.identities.emplace(record.external_id, identity_id);
  ++context.identities_written;
  return RecordStatus::continue_;
}

RecordStatus record_archive_identifier(ProgressiveWriteContext& context, const IdentifierRecord& record) {
  if (cancelled(context)) return RecordStatus::cancelled;
  const std::int64_t* identity = find_identity(context, record.identity_external_id);
  if (identity == nullptr) return RecordStatus::unknown_identity;
  Connection& c = *context.connection;
  const auto kind = velk::identity::parse_identifier_kind(record.kind);
  bool stable = false;
  if (kind == IdentifierKind::facebook_user_url || kind == IdentifierKind::twitter_user_url) {
    auto strength = c.query_text("SELECT strength FROM source_identity WHERE id = ?1", *identity);
    if (!strength) return RecordStatus::storage_failed;
    stable = *strength && **strength == "stable";
  }
  if (!context.platform) return RecordStatus::out_of_order;
  if (!kind || record.value.size() > kMaxIdentifierValueBytes) return RecordStatus::invalid_record;
  if (auto s = identifier_kind_rule(context, record, *kind, record.identity_external_id, stable); !is_continue(s)) {
    return s;
  }
  auto public_id = public_id_of(c, *identity);
  if (!public_id) return RecordStatus::storage_failed;
  IdentifierObservation observation;
  observation.observed_at = record.observed_at;
  observation.identity_public_id = *public_id;
  observation.display_value = record.value;
  const std::string label = record.label.value_or("unknown");
  observation.label =
      label == "work" || label == "other" || label == "unknown" || label == "personal" ? label : "unknown";
  observation.provenance = "archive";
  observation.observation_key = next_archive_observation_key(context);
  observation.artifact_id = context.artifact_id;
  observation.kind = *kind;
  auto recorded = record_identifier_observation(c, observation);
  if (!recorded) return RecordStatus::invalid_record;
  if (*recorded) context.changed_identifiers.insert(**recorded);
  return RecordStatus::continue_;
}

RecordStatus record_archive_attribute(ProgressiveWriteContext& context, const AttributeRecord& record) {
  if (cancelled(context)) return RecordStatus::cancelled;
  if (!recordable_attribute(record.field, record.value)) return RecordStatus::invalid_record;
  const std::int64_t* identity = find_identity(context, record.identity_external_id);
  if (identity == nullptr) return RecordStatus::unknown_identity;
  auto public_id = public_id_of(*context.connection, *identity);
  if (!public_id) return RecordStatus::storage_failed;
  auto inserted = record_attribute_observations(
      *context.connection,
      AttributeObservation{record.as_of, *public_id, record.field, record.value, "archive",
                           next_archive_observation_key(context), context.artifact_id, context.recorded_at});
  return inserted ? RecordStatus::continue_ : RecordStatus::invalid_record;
}

RecordStatus record_archive_relation(ProgressiveWriteContext& context, const RelationRecord& record) {
  if (cancelled(context)) return RecordStatus::cancelled;
  const std::int64_t* from = find_identity(context, record.from_external_id);
  const std::int64_t* to = find_identity(context, record.to_external_id);
  if (from == nullptr || to == nullptr) return RecordStatus::unknown_identity;
  if (!context.platform) return RecordStatus::out_of_order;
  if (auto s = archive_relation_kind_allowed(*context.platform, record); !is_continue(s)) return s;
  if (*from == *to) return RecordStatus::invalid_record;
  if (!context.account) return RecordStatus::out_of_order;
  // The earlier known start wins; the first artifact stays.
  if (!context.connection->execute(
          "INSERT INTO identity_relation(account_id, from_identity_id, to_identity_id, kind, since, artifact_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(account_id, from_identity_id, to_identity_id, kind) "
          "DO UPDATE SET since = CASE WHEN identity_relation.since IS NULL THEN excluded.since "
          "WHEN excluded.since IS NULL THEN identity_relation.since "
          "ELSE MIN(identity_relation.since, excluded.since) END "
          "WHERE excluded.since IS NOT NULL AND (identity_relation.since IS NULL "
          "OR excluded.since < identity_relation.since)",
          *context.account, *from, *to, record.kind, record.since, context.artifact_id)) {
    return RecordStatus::storage_failed;
  }
  return RecordStatus::continue_;
}

RecordStatus record_artifact_file(ProgressiveWriteContext& context, const ArtifactFileRecord& record) {
  if (cancelled(context)) return RecordStatus::cancelled;
  const std::string_view sql =
      context.replay ? "INSERT INTO source_artifact_file(artifact_id, file_name, file_kind) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT(artifact_id,file_name) DO NOTHING"
                     : "INSERT INTO source_artifact_file(artifact_id, file_name, file_kind) VALUES (?1, ?2, ?3)";
  if (!context.connection->execute(sql, context.artifact_id, record.file_name, record.file_kind)) {
    return RecordStatus::storage_failed;
  }
  return RecordStatus::continue_;
}

RecordStatus record_artifact_row(ProgressiveWriteContext& context, const ArtifactRowRecord& record) {
  if (cancelled(context)) return RecordStatus::cancelled;
  std::optional<std::int64_t> subject;
  std::optional<std::int64_t> object;
  if (record.subject_external_id) {
    const std::int64_t* found = find_identity(context, *record.subject_external_id);
    if (found == nullptr) return RecordStatus::unknown_identity;
    subject = *found;
  }
  if (record.object_external_id) {
    const std::int64_t* found = find_identity(context, *record.object_external_id);
    if (found == nullptr) return RecordStatus::unknown_identity;
    object = *found;
  }
  if (record.row_number < 0) return RecordStatus::invalid_record;
  if (!context.account) return RecordStatus::out_of_order;
#define VELK_ROW_INSERT                                                                                     \
  "INSERT INTO source_artifact_row(artifact_id, account_id, file_name, row_number, fields_json, semantic_kind, " \
  "subject_identity_id, object_identity_id, occurred_at, search_text) "                                          \
  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
  const std::string_view sql =
      context.replay ? VELK_ROW_INSERT " ON CONFLICT(artifact_id,file_name,row_number) DO NOTHING" : VELK_ROW_INSERT;
#undef VELK_ROW_INSERT
  if (!context.connection->execute(sql, context.artifact_id, *context.account, record.file_name, record.row_number,
                                   record.fields_json, record.semantic_kind, subject, object, record.occurred_at,
                                   record.search_text)) {
    return RecordStatus::storage_failed;
  }
  return RecordStatus::continue_;
}

}  // namespace velk::graph
