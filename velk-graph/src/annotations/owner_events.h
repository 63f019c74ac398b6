#pragma once
// The owner's annotation events on a person's owner cards: their clock, the
// label event writer, the person reference every annotation write accepts
// and the closing refresh of such a write. Everything runs inside the
// caller's write transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// The event tables whose rows carry the owner's clock.
enum class OwnerEventTable : std::uint8_t { label, rating, visibility };

// The time to store on a new event of `table` for the person: never earlier
// than `now`, than any event of that table on the person's owner cards, and
// (visibility only) than a live labeling selection of those cards or the
// person's recorded hiding. Events of one person never go back in time.
StoreResult<std::int64_t> next_card_event_time(Connection& connection, OwnerEventTable table,
                                               std::int64_t person_id, std::int64_t now);

struct OwnerLabelEvent {
  std::int64_t card_identity_id = 0;
  std::string axis;  // "sphere", "closeness", "tag" or "circle_recommendation"
  std::optional<std::string> value;
  std::optional<std::int64_t> tag_id;
  std::string op;      // "add", "remove", "set" or "clear"
  std::string origin;  // "owner", "accepted_suggestion" or "labeling"
  std::int64_t created_at = 0;
};

// Appends the event under a new version-7 UUID. Values the table refuses are
// "database_error".
StoreStatus record_owner_label_event(Connection& connection, const OwnerLabelEvent& event);

// The active contact a reference names: 1 to 256 bytes ("invalid_selection"
// otherwise), resolved as `resolve_person_ref` ("person_not_found"), and of
// kind "contact" ("invalid_selection" otherwise).
StoreResult<std::int64_t> parse_contact_public_id(Connection& connection, std::string_view reference);

// The closing step of every annotation write: the person's owner state is
// brought up to date and the person is marked changed.
StoreStatus refresh_person_after_annotation(Connection& connection, std::int64_t person_id);

}  // namespace velk::graph
