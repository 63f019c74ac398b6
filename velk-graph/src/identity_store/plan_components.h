#pragma once
// Cuts a resolver plan into the identity components that plan application
// writes one savepoint at a time. A component gathers every plan component
// that shares a person of the snapshot with another, so that a person is split
// or merged within exactly one savepoint.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "identity-resolution/src/resolver/resolution_types.h"

namespace velk::graph {

// The person a cluster must end on: an existing person, or the person that will
// hold the given identity once its component has been applied (the part of a
// split, or a person created for new identities).
struct ClusterTarget {
  enum class Kind : std::uint8_t { person, person_of_identity };
  Kind kind = Kind::person;
  std::int64_t id = 0;
  bool operator==(const ClusterTarget&) const = default;
};

struct ApplyCluster {
  std::size_t plan_component = 0;  // index into ResolutionPlan::components
  ClusterTarget target;
  std::vector<std::int64_t> identity_ids;         // not empty; the first is the key
  std::vector<std::int64_t> snapshot_person_ids;  // not empty
  // The plan's apply item for this cluster, or none when the cluster is only
  // taken along because it shares a snapshot person with one that changes.
  const identity::ApplyItem* item = nullptr;
};

struct IdentityComponent {
  std::int64_t anchor = 0;            // smallest identity id over all members
  std::vector<ApplyCluster> members;  // ascending plan position
};

struct PlanFormFailure {
  std::string detail;  // why the plan is invalid, for logs (indexes and ids only)
};

// Takes every cluster with an apply item and, breadth-first, every cluster
// that shares a snapshot person with one taken; without the unchanged
// neighbours a person spread over them could never be split. Components come
// out ascending by anchor. A malformed plan fails before anything is written.
std::expected<std::vector<IdentityComponent>, PlanFormFailure> form_identity_components(
    const identity::ResolutionPlan& plan);

}  // namespace velk::graph
