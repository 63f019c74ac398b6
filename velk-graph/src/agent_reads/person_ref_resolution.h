#pragma once
// Turning a person reference into the active person it names now. A
// reference is "person:" and a person public id, "identity:" and a source
// identity public id, or a bare public id (tried as a person first, then as
// an identity). Merged persons are followed through their redirects.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The active person a reference names. Absent when nothing matches, for an
// empty reference and for a prefix with nothing after it. A graph that breaks
// its invariants is "schema_error", never absent: a redirect cycle or a
// redirect to itself, more than 16 hops, a chain that ends at a person who
// is not active, or an active person without identities.
StoreResult<std::optional<PersonRow>> resolve_person_ref(Connection& connection, std::string_view reference);

}  // namespace velk::graph
