#pragma once
// The owner's identity-resolution policy (the R10 and R11 switches) and the
// step that brings person links in line with it after a rule was switched
// off, together with the resolver version last applied to the graph.
#include <cstdint>
#include <optional>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

struct IdentityPolicy {
  bool r10_enabled = true;
  bool r11_enabled = true;
  bool operator==(const IdentityPolicy&) const = default;
};

// A missing policy row is the query's "database_error".
StoreResult<IdentityPolicy> read_identity_policy(Connection& connection);

// Where an identity pass began in the identity change journal.
struct JournalPosition {
  std::int64_t watch_token = 0;
  std::int64_t journal_seq = 0;
};

// In one write transaction of its own: retires the open system links of every
// rule that is switched off (leaving an undo marker link on identities left
// without an open link), checks the identity graph, bumps the revision, and
// records the current resolver version when `record_version` is set. Nothing
// to do is a success without writes. "stale_cursor" when the revision moved
// from `expected_revision` and the journal cannot vouch that nothing changed
// after `journal`.
StoreStatus reconcile_identity_policy(const Store& store, std::int64_t expected_revision,
                                      std::optional<JournalPosition> journal, bool record_version,
                                      bool reconcile_links);

}  // namespace velk::graph
