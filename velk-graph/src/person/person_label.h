#pragma once
// The label snapshot an owner-card binding keeps of its person: the person's
// display name, trimmed, without the placeholder names, at most 512
// characters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

inline constexpr std::size_t kLabelSnapshotMaxChars = 512;

// The snapshot of a label: nothing for an empty (after trimming) or
// placeholder label, else the trimmed text cut to 512 characters.
std::optional<std::string> label_snapshot_of(std::string_view label);

// The person's display name (from its attribute records and the owner's
// choices) as a snapshot.
StoreResult<std::optional<std::string>> person_label_snapshot(Connection& connection, std::int64_t person_id);

}  // namespace velk::graph
