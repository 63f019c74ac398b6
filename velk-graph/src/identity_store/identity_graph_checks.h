#pragma once
// The identity graph keeps one fact twice: `source_identity.person_id` and
// the open link of each identity; owner-join members also mirror their
// cohort's state. These checks count every disagreement and treat any as a
// broken invariant ("schema_error"). They only read.
#include <cstdint>
#include <string>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

// The number of disagreements: identities without a person, without an open
// link, whose open link names another person or whose person is not active;
// active persons without identities; open links whose identity is not on the
// link's person; owner-join members whose flag disagrees with their cohort.
StoreResult<std::int64_t> identity_graph_violation_count(Connection& connection);

// The same disagreements, only for the given identities and persons (and the
// identities those persons hold), plus owner-join members of the identities'
// subjects whose flag disagrees with their cohort. Ids as JSON array texts.
StoreResult<std::int64_t> component_violation_count(Connection& connection, const std::string& identity_ids_json,
                                                    const std::string& person_ids_json);

// Success when the count is 0, else "schema_error".
StoreStatus count_identity_graph_violations(Connection& connection);

// The last check of a restored workspace, in this order: no foreign-key
// violation, the engine's quick check, the identity graph. The first failure
// is the answer ("schema_error" for a failed check).
StoreStatus verify_graph_integrity(Connection& connection);

// The same on a pooled connection of its own, outside any transaction.
StoreStatus check_identity_graph(const Store& store);

}  // namespace velk::graph
