#include "velk-graph/src/person/manual_identifiers.h"

#include <algorithm>

#include "velk-graph/src/identity/identifier_observation.h"
#include "velk-graph/src/ingest/import_sink/export_text.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph {
namespace {



StoreResult<std::int64_t> record_owner_observation(Connection& connection, const std::string& card_public_id,
                                                   IdentifierKind kind, std::string_view display_value,
                                                   std::string_view label, std::int64_t observed_at) {
  auto key = new_uuid_v7();
  if (!key) return fail(key.error());
  IdentifierObservation observation;
  observation.observed_at = observed_at;
  observation.identity_public_id = card_public_id;
  observation.display_value = std::string(display_value);
  observation.label = std::string(label);
  observation.provenance = "owner";
  observation.observation_key = "owner:" + *key;
  observation.kind = kind;
  auto identifier = record_identifier_observation(connection, observation);
  if (!identifier) return fail(identifier.error());
  if (!*identifier) return fail(StoreErrorKind::invalid_selection);
  return **identifier;
}

}  // namespace

StoreResult<bool> add_manual_identifiers(Connection& connection, std::int64_t card_identity_id,
                                         const ManualIdentifierGroups& groups) {
  auto public_id = connection.query_text("SELECT public_id FROM source_identity WHERE id = ?1", card_identity_id);
  if (!public_id) return fail(public_id.error());
  const std::string card_public_id = public_id->value_or("");
  ChangedIdentifiers kept;
  for (std::size_t group = 0; group < kIdentifierGroupKinds.size(); ++group) {
    const IdentifierKind kind = kIdentifierGroupKinds[group];
    for (std::size_t index = 0; index < groups.values[group].size(); ++index) {
      const std::string_view value = import_sink::trim_unicode(groups.values[group][index]);
      auto normal = identity::normalize_identifier(kind, value, std::nullopt);
      if (!normal) return fail(StoreErrorKind::invalid_selection);
      auto known = connection.query_bool(
          "SELECT EXISTS(SELECT 1 FROM identity_identifier observed JOIN identifier ON identifier.id = "
          "observed.identifier_id WHERE observed.identity_id = ?1 AND observed.provenance = 'owner' AND "
          "observed.valid_to IS NULL AND identifier.kind = ?2 AND identifier.value_norm = ?3)",
          card_identity_id, identifier_kind_text(kind), normal->value_norm);
      if (!known) return fail(known.error());
      if (*known) continue;
      const auto entry = std::find_if(groups.labels.begin(), groups.labels.end(), [&](const IdentifierLabelEntry& e) {
        return e.field == kIdentifierGroupFields[group] && e.value_index == index;
      });
      const bool work = entry != groups.labels.end() && entry->work;
      auto identifier =
          record_owner_observation(connection, card_public_id, kind, value, work ? "work" : "personal", unix_now_secs());
      if (!identifier) return fail(identifier.error());
      kept.insert(*identifier);
    }
  }
  if (auto s = refresh_identifier_frequency(connection, kept); !s) return fail(s.error());
  return !kept.empty();
}

StoreResult<bool> relabel_manual_identifiers(Connection& connection, std::int64_t person_id,
                                             std::span<const std::pair<std::int64_t, bool>> relabels) {
  const std::int64_t now = unix_now_secs();
  ChangedIdentifiers kept;
  for (const auto& [observation_id, work] : relabels) {
    std::string card_public_id;
    std::string kind_text;
    std::string display_value;
    std::string label;
    auto found = with_first_row(
        connection,
        "SELECT identity.public_id, identifier.kind, observed.display_value, observed.label FROM identity_identifier "
        "observed JOIN identifier ON identifier.id = observed.identifier_id JOIN source_identity identity ON "
        "identity.id = observed.identity_id JOIN source_account account ON account.id = identity.account_id WHERE "
        "observed.id = ?1 AND identity.person_id = ?2 AND identity.is_owner = 0 AND account.platform = 'manual' AND "
        "observed.provenance = 'owner' AND observed.valid_to IS NULL",
        [&](const Statement& row) {
          card_public_id = row.column_text_or_empty(0);
          kind_text = row.column_text_or_empty(1);
          display_value = row.column_text_or_empty(2);
          label = row.column_text_or_empty(3);
        },
        observation_id, person_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(StoreErrorKind::invalid_selection);
    const std::string_view target = work ? "work" : "personal";
    if (label == target) continue;
    const auto kind = identity::parse_identifier_kind(kind_text);
    if (!kind) return fail(StoreErrorKind::schema_error);
    if (auto s = connection.execute("UPDATE identity_identifier SET valid_to = ?1 WHERE id = ?2 AND valid_to IS NULL",
                                    now, observation_id);
        !s) {
      return fail(s.error());
    }
    auto identifier = record_owner_observation(connection, card_public_id, *kind, display_value, target, now);
    if (!identifier) return fail(identifier.error());
    kept.insert(*identifier);
  }
  if (auto s = refresh_identifier_frequency(connection, kept); !s) return fail(s.error());
  return !kept.empty();
}

}  // namespace velk::graph
