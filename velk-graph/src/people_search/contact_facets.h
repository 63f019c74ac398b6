#pragma once
// How many of the contacts a query selects fall under each value of each
// filter of the people list, counted in one read over the selected rows.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velk-graph/src/people_search/contact_list_query.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// One named count of a facet, in the facet's fixed value order.
struct FacetCount {
  std::string name;
  std::uint64_t count = 0;
};

struct FacetEntry {
  std::string value;
  std::string label;
  std::uint64_t count = 0;
};

struct ContactFacetCounts {
  std::uint64_t total = 0;
  // Facets in answer order, each with every value present.
  std::vector<std::pair<std::string, std::vector<FacetCount>>> facets;
  std::vector<FacetEntry> organizations;
  std::vector<FacetEntry> topics;
  std::vector<std::pair<std::string, std::uint64_t>> tags;  // at most 12
  bool stale = false;
};

inline constexpr std::size_t kFacetListMax = 12;

// Counts over the contacts `query` selects (the query's own filters apply to
// every facet), inside one read transaction; "busy" while the projection
// has never been built.
StoreResult<ContactFacetCounts> count_contact_facets(Connection& connection, const ContactListQuery& query,
                                                     std::int64_t now);

}  // namespace velk::graph
