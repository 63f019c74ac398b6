#pragma once
// The one name shown for a person, with the store reads the name rule needs:
// message counts of stable identities, the labels of the person's identities
// and the label the owner's card bound to the person.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "identity-resolution/src/resolver/display_name.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// The label snapshot of the newest live owner-card binding whose card
// identity belongs to the person; nothing when there is none.
StoreResult<std::optional<std::string>> owner_card_label_snapshot(Connection& connection, std::int64_t person_id);

// Picks the person's display name from its attribute records (newest first)
// and the owner's choices (field -> chosen attribute id). A failing read is
// the result; no partial name is given.
StoreResult<velk::identity::DisplayNameChoice> person_display_name(
    Connection& connection, std::int64_t person_id, std::span<const velk::identity::DisplayNameAttribute> attributes,
    const std::map<std::string, std::int64_t>& owner_choices);

}  // namespace velk::graph
