#pragma once
// The import of a person's legacy profile observations into person facts: the
// observations of the person's current profile snapshot become facts of
// origin 'llm' written by the extractor 'legacy_profile@1' (with no extraction
// id), replacing that extractor's earlier facts of the person.
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

inline constexpr std::string_view kLegacyProfileExtractor = "legacy_profile@1";

// Runs inside the caller's transaction. Gives the number of fact rows written.
//
// Only the case without observations is carried out so far: the person's
// legacy facts are removed and nothing is written. A person whose current
// snapshot holds observations fails with "internal_error" (detail
// "LegacyProfileFactImportNotBuilt") instead of being skipped, so that no
// caller commits a workspace whose legacy facts were silently left out.
StoreResult<std::int64_t> import_legacy_profile_facts(Connection& connection, std::int64_t person_id);

}  // namespace velk::graph
