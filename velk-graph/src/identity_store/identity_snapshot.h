#pragma once
// Loads, in one read transaction, everything the identity resolver looks at
// and checks every stored value on the way: a value outside its domain fails
// the whole load, because the resolver must never plan from a damaged graph.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "identity-resolution/src/resolver/resolution_types.h"
#include "velk-graph/src/identity_journal/identity_journal.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// At most this many display names are handed over per identity (the newest).
inline constexpr std::size_t kSnapshotDisplayNamesMax = 96;

struct SnapshotFailure {
  enum class Kind : std::uint8_t { store, value_out_of_range, stale_snapshot };
  Kind kind = Kind::store;
  StoreError error;    // Kind::store
  std::string detail;  // what was out of range, for logs (ids and codes only)
};

// The pass may pin the clock and revision of an earlier attempt.
struct SnapshotPin {
  std::int64_t now = 0;
  std::int64_t revision = 0;
};

struct LoadedIdentitySnapshot {
  identity::IdentitySnapshot snapshot;
  // Where the change journal stood; nothing when no watch was armed.
  std::optional<IdentityJournalMark> journal_mark;
};

using SnapshotResult = std::expected<LoadedIdentitySnapshot, SnapshotFailure>;

// On a connection outside any transaction. A pin whose revision moved (or
// whose clock is below 1) gives `stale_snapshot` before any collection is read.
SnapshotResult load_identity_snapshot(Connection& connection, std::optional<SnapshotPin> pin = std::nullopt);

}  // namespace velk::graph
