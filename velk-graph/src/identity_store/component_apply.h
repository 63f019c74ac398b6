#pragma once
// Writes one identity component of a resolver plan into the graph: checks the
// graph still looks as the snapshot saw it, splits persons the plan spreads
// over several clusters, merges each cluster's persons into its target and
// checks the result. Runs inside the caller's savepoint and never commits; a
// failure leaves the rollback to the caller.
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "velk-graph/src/identity_store/plan_components.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

struct ComponentFailure {
  enum class Kind : std::uint8_t { invalid_plan, value_out_of_range, store };
  Kind kind = Kind::store;
  StoreError error;    // Kind::store
  std::string detail;  // ids only, for logs
};

inline std::unexpected<ComponentFailure> component_invalid(std::string detail) {
  return std::unexpected(ComponentFailure{ComponentFailure::Kind::invalid_plan, {}, std::move(detail)});
}
inline std::unexpected<ComponentFailure> component_out_of_range(std::string detail) {
  return std::unexpected(ComponentFailure{ComponentFailure::Kind::value_out_of_range, {}, std::move(detail)});
}
inline std::unexpected<ComponentFailure> component_store_failure(StoreError error, std::string detail = {}) {
  return std::unexpected(ComponentFailure{ComponentFailure::Kind::store, std::move(error), std::move(detail)});
}

// The code text logged for a failure that holds its component back, or
// nothing when the failure must end the whole application.
std::optional<std::string_view> held_back_code(const ComponentFailure& failure);

// Identity id -> the person that holds it, for `PersonOfIdentity` targets
// resolved so far in this application.
using PersonAssignments = std::map<std::int64_t, std::int64_t>;

std::expected<void, ComponentFailure> apply_identity_component(Connection& connection,
                                                               const IdentityComponent& component,
                                                               PersonAssignments& assignments);

// After the component's savepoint was released: its identities and the
// persons they ended on must agree with their open links, and the owner-join
// members of those identities with their cohorts ("schema_error" otherwise).
std::expected<void, ComponentFailure> check_applied_component(Connection& connection,
                                                              const IdentityComponent& component,
                                                              const PersonAssignments& assignments);

}  // namespace velk::graph
