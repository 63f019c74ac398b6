#pragma once
// Bringing the owner's annotation state of persons (their owner state row and
// owner tags) up to date after identities moved. The annotation store owns
// the recomputation and installs it here; until it does, persons keep the
// state they have.
#include <cstdint>
#include <span>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

using OwnerAnnotationsRefresher = StoreStatus (*)(Connection&, std::span<const std::int64_t> person_ids);

// Installs the recomputation (nullptr removes it). Process-wide.
void set_owner_annotations_refresher(OwnerAnnotationsRefresher refresher);

// Nothing for an empty list or a workspace without any owner annotation;
// otherwise the installed recomputation, if any.
StoreStatus refresh_owner_annotations(Connection& connection, std::span<const std::int64_t> person_ids);

}  // namespace velk::graph
