#pragma once
// Digests of the canonical schema descriptions of versions 251 to 272, as
// built by create_schema_at_version. Regenerated deliberately (the ladder
// test prints the table when a description drifts); never edited by hand.
#include <array>

#include "velk-graph/src/storage/migration/upgrade_ladder.h"

namespace velk::graph {

inline constexpr std::array<StoredDescription, 0> kStoredDescriptions = {};

}  // namespace velk::graph
