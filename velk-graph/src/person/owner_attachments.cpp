#include "velk-graph/src/person/owner_attachments.h"

#include <nlohmann/json.hpp>

#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/src/person/person_split.h"
#include "velk-graph/src/person/person_undo.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/savepoint.h"

namespace velk::graph {
namespace {

struct AttachTarget {
  std::int64_t person = 0;
  MergeBasisKind basis = MergeBasisKind::owner_exact_identifier;
  std::string_view rule_id;
  SplitKind split_kind = SplitKind::owner_detach;
  bool close_bindings = false;
  std::string_view savepoint;
};

StoreStatus attach_identities(Connection& connection, std::int64_t source, const std::set<std::int64_t>& identities,
                              const AttachTarget& target) {
  auto savepoint = Savepoint::begin(connection, target.savepoint);
  if (!savepoint) return fail(savepoint.error());
  std::set<std::int64_t> held;
  if (auto s = for_each_row(
          connection, "SELECT id FROM source_identity WHERE person_id = ?1",
          [&](const Statement& row) { held.insert(row.column_int64(0)); }, source);
      !s) {
    return s;
  }
  std::int64_t moving = source;
  if (held != identities) {
    IdentityGroups groups(2);
    for (const std::int64_t id : held) {
      if (!identities.contains(id)) groups[0].push_back(id);
    }
    groups[1].assign(identities.begin(), identities.end());
    auto persons = execute_person_split(connection, source, groups, std::nullopt, target.split_kind);
    if (!persons) return fail(persons.error());
    if (persons->size() < 2) return fail(StoreErrorKind::schema_error);
    moving = (*persons)[1].id;
  }
  auto merged = execute_person_merge(connection, moving, target.person, MergeBasis::of(target.basis), target.rule_id,
                                     target.person, std::nullopt);
  if (!merged) return fail(merged.error());
  if (target.close_bindings) {
    const std::int64_t persons[] = {source, target.person};
    if (auto s = close_split_card_bindings(connection, persons); !s) return s;
  }
  return savepoint->release();
}

}  // namespace

StoreStatus attach_owner_identifier_identities(Connection& connection, std::int64_t source,
                                               const std::set<std::int64_t>& identities, std::int64_t owner,
                                               bool guarded) {
  return attach_identities(connection, source, identities,
                           AttachTarget{owner, MergeBasisKind::owner_exact_identifier, "owner.identifier.v1",
                                        guarded ? SplitKind::owner_detach_guarded : SplitKind::owner_detach, true,
                                        "owner_identifier_attach"});
}

StoreStatus attach_card_bound_identities(Connection& connection, std::int64_t source,
                                         const std::set<std::int64_t>& identities, std::int64_t card_person) {
  return attach_identities(connection, source, identities,
                           AttachTarget{card_person, MergeBasisKind::owner_card_binding, "owner.card_binding.v1",
                                        SplitKind::owner_detach_guarded, false, "owner_card_binding_attach"});
}

StoreResult<std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>> identity_person_lookup(
    Connection& connection, std::span<const std::int64_t> identity_ids) {
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> rows;
  for (const std::int64_t id : identity_ids) {
    auto row = connection.query_row("SELECT person_id FROM source_identity WHERE id = ?1", id);
    if (!row) return fail(row.error());
    rows.emplace_back(id, row->column_is_null(0) ? std::nullopt : std::optional<std::int64_t>(row->column_int64(0)));
  }
  return rows;
}

StoreResult<std::optional<std::int64_t>> load_owner_person_id(Connection& connection) {
  return first_optional_int64(connection, "SELECT id FROM person WHERE kind = 'owner' AND status = 'active'");
}

std::pair<std::string, std::string> owner_identifier_match_keys(std::string_view kind, std::string_view value) {
  if (kind != "phone") return {std::string(value), std::string(value)};
  std::string_view digits = value;
  while (digits.starts_with('+')) digits.remove_prefix(1);
  return {std::string(value), "unparsed:" + std::string(digits)};
}

StoreStatus mark_mail_peers_layers_dirty(Connection& connection, std::span<const std::int64_t> moved_identity_ids) {
  if (moved_identity_ids.empty()) return {};
  auto built = connection.query_bool("SELECT EXISTS(SELECT 1 FROM derived_layer_state LIMIT 1)");
  if (!built) return fail(built.error());
  if (!*built) return {};
  const std::string ids =
      nlohmann::json(std::vector<std::int64_t>(moved_identity_ids.begin(), moved_identity_ids.end())).dump();
  return connection.execute(
      "INSERT OR IGNORE INTO person_dirty_layer(person_id, layer) SELECT DISTINCT other.person_id, kind.layer "
      "FROM json_each(?1) moved JOIN gmail_mail_party mine INDEXED BY gmail_party_identity ON mine.identity_id = "
      "moved.value JOIN gmail_mail_revision revision ON revision.id = mine.revision_id JOIN gmail_mail mail "
      "ON mail.id = revision.mail_id AND mail.current_revision_id = revision.id JOIN gmail_mail_party party "
      "ON party.revision_id = revision.id JOIN source_identity other ON other.id = party.identity_id JOIN person "
      "ON person.id = other.person_id AND person.status = 'active' AND person.kind = 'contact' "
      "CROSS JOIN (SELECT 'group' AS layer UNION ALL SELECT 'tier') kind",
      ids);
}

StoreResult<bool> manual_account_exists(Connection& connection) {
  return connection.query_bool("SELECT EXISTS(SELECT 1 FROM source_account WHERE platform = 'manual')");
}

StoreStatus relink_identity_to_person(Connection& connection, std::int64_t identity_id, std::int64_t person_id,
                                      std::string_view method, std::optional<std::int64_t> evidence_identity_id) {
  const std::optional<std::string_view> rule =
      method == "owner_identity" ? std::optional<std::string_view>("R2.owner_identity.v1") : std::nullopt;
  const std::string evidence =
      evidence_identity_id ? nlohmann::json{{"identityId", *evidence_identity_id}}.dump() : std::string("{}");
  const double strength = evidence_identity_id ? 1.0 : 0.0;
  if (auto s = connection.execute("UPDATE source_identity SET person_id = ?1 WHERE id = ?2", person_id, identity_id);
      !s) {
    return s;
  }
  return connection.execute(
      "INSERT INTO person_identity_link(identity_id, person_id, method, rule_id, evidence_strength, actor, "
      "evidence_json, valid_from) VALUES (?1, ?2, ?3, ?4, ?5, 'system', ?6, ?7)",
      identity_id, person_id, method, rule, strength, evidence, unix_now_secs());
}

}  // namespace velk::graph
