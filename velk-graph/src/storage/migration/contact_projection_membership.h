#pragma once
// The membership revision of the contact projection: a second counter beside
// the projection's revision that moves whenever a person may enter or leave
// the contact set (an identity's link ends, a person's status or kind
// changes). This ensure step adds its columns to files made before it
// existed, keeps its triggers current and adopts a stored projection that is
// still fresh.
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// The version of the contact projection algorithm. Stored in the state row of
// the projection and bound wherever that state is compared; bumped whenever
// the rows a refresh writes would change for the same graph.
inline constexpr std::int64_t kContactProjectionAlgorithmVersion = 15;

}  // namespace velk::graph

namespace velk::graph::schema {

// Added when missing.
extern const std::string_view kContactProjectionRevisionMembershipColumn;
extern const std::string_view kContactProjectionStateMembershipColumn;
// Drops and creates again `contact_projection_membership_link` and
// `contact_projection_membership_person`.
extern const std::string_view kContactProjectionMembershipTriggers;
// Copies the current membership revision into a state row that still lacks
// one and is fresh in every other respect (?1: the algorithm version).
extern const std::string_view kContactProjectionStateMembershipFill;

// Idempotent; runs inside the caller's transaction. An engine failure is
// "busy" (extended code 517) or "database_error".
StoreStatus ensure_contact_projection_membership(Connection& connection);

}  // namespace velk::graph::schema
