#pragma once
// The fixed sequence of pieces that builds a schema, and the members of the
// ensure chain run at every open of a current file. Each is a named slot; a
// slot whose code is not built yet fails with "schema_error" naming itself.
#include <cstdint>
#include <span>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

struct CreationPiece {
  // Runs only when the target version is at least this.
  std::int64_t min_version;
  std::string_view name;
  StoreStatus (*run)(Connection& connection, std::int64_t target);
};

// In creation order.
std::span<const CreationPiece> creation_pieces();

struct EnsureMember {
  std::string_view name;
  // Whether a change by this member calls for a foreign-key check afterwards.
  bool reports_change;
  // True when the member changed something.
  StoreResult<bool> (*run)(Connection& connection);
};

// In chain order, after the singleton rows (which the runner handles itself).
std::span<const EnsureMember> ensure_members();

// The failure of a slot whose code is not built yet.
StoreError piece_not_built(std::string_view name);

}  // namespace velk::graph
