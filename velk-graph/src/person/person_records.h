#pragma once
// Persons, their references and the marks every identity move leaves.
//
// A person reference is "person:" and a person public id, "identity:" and a
// source identity public id, or a bare public id (tried as a person first,
// then as an identity). Prefixes are exact and case-sensitive; nothing is
// trimmed. Merged persons are followed through their redirects to the active
// person that holds them now.
//
// Everything here runs inside the caller's transaction and never begins or
// commits one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/identity_store/person_owner_reads.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

struct PersonRow {
  std::int64_t id = 0;
  std::string public_id;
  std::string kind;  // "owner" or "contact"
  bool operator==(const PersonRow&) const = default;
};

inline constexpr int kMaxPersonRedirectHops = 16;

// A new active person of `kind` ("owner" or "contact") with a random
// version-4 public id; its id.
StoreResult<std::int64_t> create_person(Connection& connection, std::string_view kind);

// The active person with this id; nothing when there is none.
StoreResult<std::optional<PersonRow>> load_active_person(Connection& connection, std::int64_t person_id);

// The active person a reference names. Absent when nothing matches, for an
// empty reference and for a prefix with nothing after it. A graph that breaks
// its invariants is "schema_error", never absent: a redirect cycle or a
// redirect to itself, more than 16 hops, a chain that ends at a person who
// is not active, or an active person without identities.
StoreResult<std::optional<PersonRow>> resolve_person_ref(Connection& connection, std::string_view reference);

// As `resolve_person_ref`, and absent also when the person is kept out of
// view: hidden by the owner, or a contact known only through unverified cold
// mail.
StoreResult<std::optional<PersonRow>> resolve_visible_person_ref(Connection& connection, std::string_view reference);

// The answer of `resolve_eligible_person_ref`: nothing named, a person that
// may not be shown as a contact (a company-only card, an Apple technical
// sender), or the person.
struct EligiblePersonRef {
  std::optional<PersonRow> person;  // absent when nothing visible is named
  bool eligible = false;            // false when `person` is absent
  bool operator==(const EligiblePersonRef&) const = default;
};

// Visible first (as `resolve_visible_person_ref`), then eligible. The one
// resolver of every reader that turns an agent's, goal's or evidence
// reference into a contact.
StoreResult<EligiblePersonRef> resolve_eligible_person_ref(Connection& connection, std::string_view reference);

// Whether the person is shown at all (not hidden by the owner and not a
// cold-mail-only contact).
StoreResult<bool> is_person_visible(Connection& connection, std::int64_t person_id);

// Marks a person whose set of identities changed: queues its profile,
// renews the context portraits it takes part in, queues its derived layers
// (when any exist) and retires its profile snapshot (when it has one).
StoreStatus mark_person_identity_changed(Connection& connection, std::int64_t person_id);

// After the person's identities changed: its owner's attribute choices and
// queued model tasks are dropped (they no longer fit) and it is marked.
StoreStatus clear_person_after_identity_change(Connection& connection, std::int64_t person_id);

// Queues a contact for the profile refresh once profiles exist at all; an
// existing mark keeps its first time.
StoreStatus mark_person_profile_dirty(Connection& connection, std::int64_t person_id);

}  // namespace velk::graph
