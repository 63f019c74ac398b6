#pragma once
// A contact the owner creates by hand: a new person whose owner card carries
// everything typed (name, organization, job title, headline and identifiers).
// Typed identifiers are exact, so other contacts that carry them are merged
// into the new one at once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/person/contact_card_validation.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

// One attribute observed for one of the person's identities.
struct PersonIdentityAttribute {
  std::string identity_public_id;
  std::string platform;
  std::string field;
  std::string value;
  std::string provenance;
  bool operator==(const PersonIdentityAttribute&) const = default;
};

struct PersonIdentityAttributes {
  std::string person_public_id;
  std::vector<PersonIdentityAttribute> attributes;  // by identity id, then observation id
  bool operator==(const PersonIdentityAttributes&) const = default;
};

// The person's public id and every attribute observed for its identities
// across accounts, cleared values left out. An unknown person is
// "person_not_found".
StoreResult<PersonIdentityAttributes> load_person_identity_attributes(Connection& connection,
                                                                      std::int64_t person_id);

// A refused create: the store error and, when the request itself was at
// fault, the first fault found ("invalid_selection").
struct CreateContactError {
  StoreError error;
  std::optional<ContactCardError> card;
};

// Validates, then creates the person, its card and the exact links in one
// immediate transaction under the store's writer; nothing stays behind on a
// failure. The identifier limit is "record_limit" without a card fault.
// When an exact link merged anybody the group and tier layers are rebuilt
// afterwards; a failure of that rebuild leaves the contact created.
std::expected<PersonIdentityAttributes, CreateContactError> create_manual_contact(const Store& store,
                                                                                 const ContactCardRequest& request);

}  // namespace velk::graph
