#pragma once
// At the start of every write transaction of plan application: what did
// other writers change since the snapshot (or since the last replay)? The
// journal's rows are widened into everything the resolver would look at for
// them, the component index names the components they reach (deferred
// instead of applied), and the changed ids make candidate steps skip what
// rests on them. Without an armed watch of our own only an unchanged
// resolution revision lets application go on.
#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>

#include "identity-resolution/src/resolver/component_lookup.h"
#include "velk-graph/src/merge_candidate/candidate_writing.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

struct JournalReplayState {
  std::shared_ptr<const identity::ComponentIndex> index;
  std::int64_t token = 0;
  std::int64_t cursor = 0;  // the largest journal position already replayed
  std::set<std::int64_t> dirty_anchors;
};

struct ReplayFailure {
  enum class Kind : std::uint8_t { stale_snapshot, value_out_of_range, store };
  Kind kind = Kind::store;
  StoreError error;  // Kind::store
};

// Inside the caller's write transaction. `expected_revision` is checked (no
// usable journal) or replaced by the current revision (journal replayed).
// Dirty ids go into `skips`.
std::expected<void, ReplayFailure> replay_identity_journal(Connection& connection, std::int64_t& expected_revision,
                                                           JournalReplayState* state, CandidateSkips& skips);

// Before the commit of a transaction that wrote: our own writes are not
// changes of other writers, so the replay cursor moves past them and the
// expected revision becomes the current one.
std::expected<void, ReplayFailure> close_replay_window(Connection& connection, std::int64_t& expected_revision,
                                                       JournalReplayState* state);

}  // namespace velk::graph
