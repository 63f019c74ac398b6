#pragma once
// Putting an identity on a person: the identity's person column and its open
// link, and retiring a contact an identity change left empty.
#include <cstdint>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

enum class AttachmentMethod : std::uint8_t {
  bootstrap,       // a new identity's own contact
  owner_identity,  // an owner identity moved to the owner person
};

// Sets the identity's person and writes its open link by `method`.
StoreStatus attach_identity_to_person(Connection& connection, std::int64_t identity_id, std::int64_t person_id,
                                      AttachmentMethod method);

// Retires `emptied` (an active contact no identity is left on) into
// `target`: it becomes merged into the target, and whoever redirected to it
// or was merged into it now points at the target, so redirects stay one hop
// long. Nothing happens while an identity is still on it.
StoreStatus merge_emptied_contact(Connection& connection, std::int64_t emptied, std::int64_t target);

}  // namespace velk::graph
