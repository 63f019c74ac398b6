#pragma once
// Naming a participant: one `source_identity` row per (account, external id)
// with a stable public id, a strength fixed from the form of its external id,
// an owner flag that only rises, and always a person; and the workspace-wide
// source change sequence that every write of source data advances.
//
// Everything runs on the caller's connection inside the caller's write
// transaction.
#include <cstdint>
#include <optional>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

struct UpsertedIdentity {
  std::int64_t identity_id = 0;
  bool is_owner = false;
  bool operator==(const UpsertedIdentity&) const = default;
};

// "scoped" for an external id beginning "scoped:", "handle" for "username:"
// and "ab:", "stable" otherwise (case-sensitive).
std::string_view identity_strength_of(std::string_view external_id);

// Inserts the identity (a new version-7 public id, the strength above) or
// keeps the existing row, taking a given label and raising the owner flag;
// an upsert that changes nothing writes nothing. Then makes sure the identity
// has a person and that an owner identity sits on the owner person.
StoreResult<UpsertedIdentity> upsert_source_identity(Connection& connection, std::int64_t account_id,
                                                     std::string_view external_id,
                                                     std::optional<std::string_view> label, bool is_owner);

// An identity without a person gets a new contact person ("bootstrap" link);
// an owner identity not on the owner person moves there ("owner_identity"
// link, the owner person created when missing), and the contact it leaves is
// retired into the owner person when nothing is left on it.
StoreStatus link_identity_to_owner_or_person(Connection& connection, std::int64_t identity_id);

// Advances the change sequence for a write whose dirty markers were not
// queued with it (the trigger records it as uncovered).
StoreStatus bump_source_change_seq(Connection& connection);
// Advances the change sequence for a write that queued its dirty markers.
StoreStatus bump_covered_source_change_seq(Connection& connection);

}  // namespace velk::graph
