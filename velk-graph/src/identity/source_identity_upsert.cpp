#include "velk-graph/src/identity/source_identity_upsert.h"

#include <string>

#include "velk-graph/src/person/identity_attachment.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph {

std::string_view identity_strength_of(std::string_view external_id) {
  if (external_id.starts_with("scoped:")) return "scoped";
  if (external_id.starts_with("username:") || external_id.starts_with("ab:")) return "handle";
  return "stable";
}

StoreResult<UpsertedIdentity> upsert_source_identity(Connection& connection, std::int64_t account_id,
                                                     std::string_view external_id,
                                                     std::optional<std::string_view> label, bool is_owner) {
  auto public_id = new_uuid_v7();
  if (!public_id) return fail(public_id.error());
  std::int64_t identity_id = 0;
  std::optional<std::int64_t> person_id;
  bool stored_owner = false;
  {
    auto stmt = connection.cached(
        "INSERT INTO source_identity(public_id, account_id, external_id, label, is_owner, strength) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(account_id, external_id) DO UPDATE SET "
        "label = COALESCE(excluded.label, source_identity.label), "
        "is_owner = MAX(source_identity.is_owner, excluded.is_owner) "
        "WHERE source_identity.label IS NOT COALESCE(excluded.label, source_identity.label) "
        "OR source_identity.is_owner < excluded.is_owner "
        "RETURNING id, person_id, is_owner");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(*public_id, account_id, external_id, label, is_owner ? 1 : 0,
                                identity_strength_of(external_id));
        !b) {
      return fail(b.error());
    }
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      identity_id = stmt->column_int64(0);
      if (!stmt->column_is_null(1)) person_id = stmt->column_int64(1);
      stored_owner = stmt->column_int64(2) != 0;
      if (auto done = stmt->run(); !done) return fail(done.error());
    }
  }
  if (identity_id == 0) {
    auto row = connection.query_row(
        "SELECT id, person_id, is_owner FROM source_identity WHERE account_id = ?1 AND external_id = ?2", account_id,
        external_id);
    if (!row) return fail(row.error());
    identity_id = row->column_int64(0);
    if (!row->column_is_null(1)) person_id = row->column_int64(1);
    stored_owner = row->column_int64(2) != 0;
  }
  if (is_owner || !person_id) {
    if (auto s = link_identity_to_owner_or_person(connection, identity_id); !s) return fail(s.error());
  }
  return UpsertedIdentity{identity_id, stored_owner};
}

StoreStatus link_identity_to_owner_or_person(Connection& connection, std::int64_t identity_id) {
  auto row = connection.query_row("SELECT person_id, is_owner FROM source_identity WHERE id = ?1", identity_id);
  if (!row) return fail(row.error());
  std::optional<std::int64_t> former;
  if (!row->column_is_null(0)) former = row->column_int64(0);
  const bool owner_identity = row->column_int64(1) != 0;
  row = Statement();
  if (former) {
    if (!owner_identity) return {};
    auto kind = connection.query_text("SELECT kind FROM person WHERE id = ?1", *former);
    if (!kind) return fail(kind.error());
    if (*kind == "owner") return {};
  }

  std::int64_t target = 0;
  if (owner_identity) {
    auto stmt = connection.cached("SELECT id FROM person WHERE kind = 'owner'");
    if (!stmt) return fail(stmt.error());
    auto found = stmt->step();
    if (!found) return fail(found.error());
    if (*found) target = stmt->column_int64(0);
  }
  if (target == 0) {
    auto created = create_person(connection, owner_identity ? "owner" : "contact");
    if (!created) return fail(created.error());
    target = *created;
  }

  if (!former) {
    if (auto s = attach_identity_to_person(connection, identity_id, target,
                                           owner_identity ? AttachmentMethod::owner_identity
                                                          : AttachmentMethod::bootstrap);
        !s) {
      return s;
    }
    return clear_person_after_identity_change(connection, target);
  }
  const std::int64_t now = unix_now_secs();
  if (auto s = connection.execute("UPDATE person_identity_link SET valid_to = ?1 WHERE identity_id = ?2 AND valid_to IS NULL",
                                  now, identity_id);
      !s) {
    return s;
  }
  if (auto s = attach_identity_to_person(connection, identity_id, target, AttachmentMethod::owner_identity); !s) {
    return s;
  }
  if (auto s = merge_emptied_contact(connection, *former, target); !s) return s;
  if (auto s = clear_person_after_identity_change(connection, *former); !s) return s;
  return clear_person_after_identity_change(connection, target);
}

StoreResult<std::int64_t> ensure_owner_source_account(Connection& connection, std::string_view platform,
                                                      std::string_view account_external_id,
                                                      std::string_view owner_label) {
  if (platform != "address_book" && platform != "telegram") return fail(StoreErrorKind::invalid_selection);
  auto account = connection.query_int64(
      "INSERT INTO source_account(platform, external_id, owner_label, created_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(platform, external_id) DO UPDATE SET owner_label = excluded.owner_label RETURNING id",
      platform, account_external_id, owner_label, unix_now_secs());
  if (!account) return fail(account.error());
  auto identity = upsert_source_identity(connection, *account, account_external_id, owner_label, true);
  if (!identity) return fail(identity.error());
  return *account;
}

StoreStatus record_identity_artifact_seen(Connection& connection, std::int64_t identity_id,
                                          std::string_view artifact_id) {
  return connection.execute(
      "INSERT OR IGNORE INTO identity_artifact_observation(identity_id, artifact_id) VALUES (?1, ?2)", identity_id,
      artifact_id);
}

const ExportIdentityCache::Entry* ExportIdentityCache::find(std::int64_t account_id,
                                                            std::string_view external_id) const {
  auto it = entries_.find(std::pair<std::int64_t, std::string>(account_id, std::string(external_id)));
  return it == entries_.end() ? nullptr : &it->second;
}

void ExportIdentityCache::store(std::int64_t account_id, std::string_view external_id, Entry entry) {
  auto key = std::pair<std::int64_t, std::string>(account_id, std::string(external_id));
  if (entries_.size() >= kCapacity && !entries_.contains(key)) entries_.clear();
  entries_.insert_or_assign(std::move(key), std::move(entry));
}

StoreResult<UpsertedIdentity> upsert_export_identity(ExportIdentityCache& cache, Connection& connection,
                                                     std::int64_t account_id, std::string_view external_id,
                                                     std::optional<std::string_view> label,
                                                     std::string_view artifact_id) {
  if (const auto* hit = cache.find(account_id, external_id); hit != nullptr) {
    const bool same_label = hit->label.has_value() == label.has_value() && (!label || *hit->label == *label);
    if (same_label) return UpsertedIdentity{hit->identity_id, hit->is_owner};
  }
  auto upserted = upsert_source_identity(connection, account_id, external_id, label, false);
  if (!upserted) return fail(upserted.error());
  if (auto s = record_identity_artifact_seen(connection, upserted->identity_id, artifact_id); !s) {
    return fail(s.error());
  }
  cache.store(account_id, external_id,
              ExportIdentityCache::Entry{upserted->identity_id, upserted->is_owner,
                                         label ? std::optional<std::string>(*label) : std::nullopt});
  return *upserted;
}

StoreStatus bump_source_change_seq(Connection& connection) {
  return connection.execute("UPDATE source_change_state SET seq = seq + 1 WHERE id = 'default'");
}

StoreStatus bump_covered_source_change_seq(Connection& connection) {
  return connection.execute("UPDATE source_change_state SET seq = seq + 1, covered_seq = seq + 1 WHERE id = 'default'");
}

}  // namespace velk::graph
