#pragma once
// Which of the names several sources report is an identity's display name
// now: the owner's own entry before a live profile name before an archived
// one, each source by its newest observation, skipping names that were
// withdrawn or hold no letter; the identity's label when none is left.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

struct DisplayNameObservation {
  std::int64_t attribute_id = 0;
  std::int64_t identity_id = 0;
  std::string value;
  std::string provenance;  // "archive", "live" or "owner" when the store is sound
  std::int64_t time = 0;
  std::int64_t current = 0;  // 0 or 1 when the store is sound
  bool operator==(const DisplayNameObservation&) const = default;
};

// Ordered by identity id, then attribute id; all identities when none given.
StoreResult<std::vector<DisplayNameObservation>> load_display_name_observations(
    Connection& connection, std::optional<std::int64_t> identity_id);

// The choice among one identity's observations (in attribute-id order):
// the index of the chosen one. Nothing when no observation qualifies, or
// when an observation has an unknown provenance or current flag (`malformed`
// is then set).
std::optional<std::size_t> choose_display_name(const std::vector<DisplayNameObservation>& observations,
                                               std::size_t begin, std::size_t end, bool& malformed);

// The chosen value as stored, else the identity's label. A malformed
// observation is "schema_error".
StoreResult<std::optional<std::string>> preferred_display_name(Connection& connection, std::int64_t identity_id);

// The exact name key of the preferred display name when it has two or more
// words.
StoreResult<std::optional<std::string>> identity_full_name(Connection& connection, std::int64_t identity_id);

}  // namespace velk::graph
