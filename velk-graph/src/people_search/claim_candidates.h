#pragma once
// People found by what they do professionally: the claims the graph holds
// for the facets a knowledge request asks about, kept when they fit the
// request, give the candidate people of a people search with context.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/people_search/knowledge_filters.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::people_search {

struct MatchedClaim {
  std::string claim_key;
  std::string facet;
  std::string label;
  std::vector<std::uint8_t> kinds;  // the requested kinds it matched
};

struct ClaimCandidate {
  std::int64_t person_id = 0;
  std::vector<MatchedClaim> claims;
};

// Nothing when the request has no claim-backed item (kind 3 and above);
// else the candidate people in ascending id with their matched claims.
StoreResult<std::optional<std::vector<ClaimCandidate>>> read_professional_claim_candidates(
    Connection& connection, const ContextSpecification& specification);

// The owner's visibility rule with "{person}" for a person id column.
std::string owner_visibility_predicate();
// The rule for one column expression (a code constant).
std::string owner_visibility_for(std::string_view person_column);

}  // namespace velk::graph::people_search
