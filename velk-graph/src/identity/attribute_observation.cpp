#include "velk-graph/src/identity/attribute_observation.h"

#include <algorithm>

#include "identity-resolution/src/normalize/text_scan.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph {
namespace {

bool valid_attribute(const AttributeObservation& o) {
  if (o.identity_public_id.empty() || o.identity_public_id.size() > 256) return false;
  if (o.provenance != "live" && o.provenance != "owner" && o.provenance != "archive") return false;
  if (o.observation_key.empty() || o.observation_key.size() > 512) return false;
  return recordable_attribute(o.field, o.value);
}

bool int_column_equals(const Statement& row, int column, const std::optional<std::int64_t>& expected) {
  if (row.column_is_null(column)) return !expected.has_value();
  return expected && row.column_int64(column) == *expected;
}

}  // namespace

bool recordable_attribute(std::string_view field, std::string_view value) {
  return std::find(kRecordableAttributeFields.begin(), kRecordableAttributeFields.end(), field) !=
             kRecordableAttributeFields.end() &&
         value.size() <= kMaxAttributeValueBytes && !velk::identity::detail::trim_white_space(value).empty();
}

StoreResult<bool> record_attribute_observations(Connection& connection, const AttributeObservation& o) {
  if (!valid_attribute(o)) return fail(StoreErrorKind::invalid_selection);
  std::int64_t identity_id = 0;
  {
    auto stmt = connection.cached("SELECT id FROM source_identity WHERE public_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(o.identity_public_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(StoreErrorKind::invalid_selection);
    identity_id = stmt->column_int64(0);
  }
  if (auto s = connection.execute(
          "INSERT INTO identity_attribute_observation(identity_id, field, value, provenance, artifact_id, as_of, "
          "recorded_at, observation_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
          "ON CONFLICT(identity_id, provenance, observation_key) DO NOTHING",
          identity_id, o.field, o.value, o.provenance, o.artifact_id, o.as_of, o.recorded_at, o.observation_key);
      !s) {
    return fail(s.error());
  }
  if (connection.changes() > 0) return true;
  auto stored = connection.query_row(
      "SELECT field, value, artifact_id, as_of, recorded_at FROM identity_attribute_observation "
      "WHERE identity_id = ?1 AND provenance = ?2 AND observation_key = ?3",
      identity_id, o.provenance, o.observation_key);
  if (!stored) return fail(stored.error());
  // A key, once written, must be repeated exactly.
  const bool same = stored->column_text_or_empty(0) == o.field && stored->column_text_or_empty(1) == o.value &&
                    stored->column_text(2) == o.artifact_id && int_column_equals(*stored, 3, o.as_of) &&
                    stored->column_int64(4) == o.recorded_at;
  if (!same) return fail(StoreErrorKind::invalid_selection);
  return false;
}

StoreResult<bool> apply_owner_card_attribute_edits(Connection& connection, std::int64_t identity_id,
                                                   const std::array<OwnerAttributeEdit, 4>& edits) {
  auto public_id = connection.query_text("SELECT public_id FROM source_identity WHERE id = ?1", identity_id);
  if (!public_id) return fail(public_id.error());
  bool wrote = false;
  for (const auto& edit : edits) {
    if (!edit.field) break;
    if (!edit.value) continue;
    const std::string trimmed(velk::identity::detail::trim_white_space(*edit.value));
    std::optional<std::string> newest;
    {
      auto stmt = connection.cached(
          "SELECT value FROM identity_attribute_observation WHERE identity_id = ?1 AND field = ?2 "
          "AND provenance = 'owner' ORDER BY id DESC LIMIT 1");
      if (!stmt) return fail(stmt.error());
      if (auto b = stmt->bind_all(identity_id, *edit.field); !b) return fail(b.error());
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (*row) newest = stmt->column_text_or_empty(0);
    }
    if (!newest && trimmed.empty()) continue;
    if (newest && *newest == trimmed) continue;
    auto uuid = new_uuid_v7();
    if (!uuid) return fail(uuid.error());
    const std::int64_t now = unix_now_secs();
    if (trimmed.empty()) {
      if (auto s = connection.execute(
              "INSERT INTO identity_attribute_observation(identity_id, field, value, provenance, artifact_id, as_of, "
              "recorded_at, observation_key) VALUES (?1, ?2, '', 'owner', NULL, ?3, ?3, ?4)",
              identity_id, *edit.field, now, "owner_clear:" + *uuid);
          !s) {
        return fail(s.error());
      }
      wrote = true;
      continue;
    }
    auto inserted = record_attribute_observations(
        connection, AttributeObservation{now, public_id->value_or(""), *edit.field, trimmed, "owner", "owner:" + *uuid,
                                         std::nullopt, now});
    if (!inserted) return fail(inserted.error());
    wrote = wrote || *inserted;
  }
  return wrote;
}

StoreResult<std::optional<std::int64_t>> find_owner_attribute_observation(Connection& connection,
                                                                          std::string_view identity_public_id,
                                                                          std::int64_t person_id,
                                                                          std::string_view field,
                                                                          std::string_view value) {
  auto stmt = connection.cached(
      "SELECT observed.id FROM identity_attribute_observation observed "
      "JOIN source_identity identity ON identity.id = observed.identity_id "
      "WHERE identity.public_id = ?1 AND identity.person_id = ?2 AND observed.provenance = 'owner' "
      "AND observed.field = ?3 AND observed.value = ?4 ORDER BY observed.id DESC LIMIT 1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(identity_public_id, person_id, field, value); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(stmt->column_int64(0));
}

StoreResult<bool> record_archive_bio(Connection& connection, std::int64_t account_id, std::string_view subject,
                                     std::string_view value, std::string_view artifact_id) {
  if (auto s = connection.execute(
          "INSERT INTO account_observation(account_id, subject, field, scope, event, value, as_of, provenance, "
          "recorded_at) SELECT ?1, ?2, 'bio', 'archive:' || artifact.content_hash, 'observed', ?3, artifact.created_at, "
          "'archive', artifact.created_at FROM artifact_blob artifact WHERE artifact.id = ?4 "
          "AND artifact.content_hash IS NOT NULL AND NOT EXISTS(SELECT 1 FROM account_observation stored "
          "WHERE stored.account_id = ?1 AND stored.subject = ?2 AND stored.field = 'bio' "
          "AND stored.provenance = 'archive' AND stored.scope = 'archive:' || artifact.content_hash)",
          account_id, subject, value, artifact_id);
      !s) {
    return fail(s.error());
  }
  return connection.changes() > 0;
}

StoreResult<bool> record_address_book_added_on(Connection& connection, std::int64_t identity_id,
                                               std::int64_t added_at, std::string_view artifact_id) {
  if (auto s = connection.execute(
          "INSERT INTO identity_attribute_observation(identity_id, field, value, provenance, artifact_id, as_of, "
          "recorded_at, observation_key) SELECT ?1, 'address_book_added_on', ?2, 'archive', artifact.id, "
          "artifact.created_at, artifact.created_at, 'address_book_added_on:' || artifact.content_hash "
          "FROM artifact_blob artifact WHERE artifact.id = ?3 AND artifact.content_hash IS NOT NULL "
          "ON CONFLICT(identity_id, provenance, observation_key) DO NOTHING",
          identity_id, std::to_string(added_at), artifact_id);
      !s) {
    return fail(s.error());
  }
  return connection.changes() > 0;
}

}  // namespace velk::graph
