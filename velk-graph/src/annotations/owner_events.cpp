#include "velk-graph/src/annotations/owner_events.h"

#include <array>

#include "velk-graph/src/person/owner_annotations_port.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph {
namespace {

constexpr std::size_t kMaxContactReferenceBytes = 256;

// The greatest of now (?2) and the table's latest event on the person's (?1)
// owner cards. One statement per table: table names are never spliced.
#define VELK_CARD_EVENTS(table)                                                                            \
  "COALESCE((SELECT MAX(event.created_at) FROM source_identity card JOIN source_account account ON "     \
  "account.id = card.account_id AND account.platform = 'manual' JOIN " table " event ON "                \
  "event.card_identity_id = card.id WHERE card.person_id = ?1 AND card.is_owner = 0), 0)"
constexpr std::array<std::string_view, 3> kNextEventTimeSql = {
    "SELECT MAX(?2, " VELK_CARD_EVENTS("owner_label_event") ")",
    "SELECT MAX(?2, " VELK_CARD_EVENTS("owner_rating_event") ")",
    "SELECT MAX(?2, " VELK_CARD_EVENTS("person_visibility_event") ", COALESCE((SELECT MAX(slot.selected_at) "
    "FROM source_identity card JOIN source_account account ON account.id = card.account_id AND "
    "account.platform = 'manual' JOIN labeling_selected_slot slot ON slot.card_identity_id = card.id AND "
    "slot.invalidated_at IS NULL WHERE card.person_id = ?1 AND card.is_owner = 0), 0), "
    "COALESCE((SELECT hidden_at FROM person_owner_state WHERE person_id = ?1), 0))",
};
#undef VELK_CARD_EVENTS

}  // namespace

StoreResult<std::int64_t> next_card_event_time(Connection& connection, OwnerEventTable table,
                                               std::int64_t person_id, std::int64_t now) {
  return connection.query_int64(kNextEventTimeSql[static_cast<std::size_t>(table)], person_id, now);
}

StoreStatus record_owner_label_event(Connection& connection, const OwnerLabelEvent& event) {
  auto public_id = new_uuid_v7();
  if (!public_id) return fail(public_id.error());
  return connection.execute(
      "INSERT INTO owner_label_event( public_id, card_identity_id, axis, value, tag_id, op, origin, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      *public_id, event.card_identity_id, event.axis, event.value, event.tag_id, event.op, event.origin,
      event.created_at);
}

StoreResult<std::int64_t> parse_contact_public_id(Connection& connection, std::string_view reference) {
  if (reference.empty() || reference.size() > kMaxContactReferenceBytes) {
    return fail(StoreErrorKind::invalid_selection);
  }
  auto person = resolve_person_ref(connection, reference);
  if (!person) return fail(person.error());
  if (!*person) return fail(StoreErrorKind::person_not_found);
  if ((*person)->kind != "contact") return fail(StoreErrorKind::invalid_selection);
  return (*person)->id;
}

StoreStatus refresh_person_after_annotation(Connection& connection, std::int64_t person_id) {
  const std::array<std::int64_t, 1> persons = {person_id};
  if (auto s = refresh_owner_annotations(connection, persons); !s) return s;
  return mark_person_identity_changed(connection, person_id);
}

}  // namespace velk::graph
