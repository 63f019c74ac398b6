#pragma once
// Arming, disarming and reading the identity change journal. While the watch
// row exists, triggers on every table the resolver reads append what they
// touch; a long identity pass arms the watch, remembers where the journal
// stood when it read its snapshot, and later replays the rows written since.
#include <cstdint>
#include <optional>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

// Where the journal stood for one reader: the watch token it saw and the
// highest journal position (0 for an empty journal).
struct IdentityJournalMark {
  std::int64_t token = 0;
  std::int64_t position = 0;
  bool operator==(const IdentityJournalMark&) const = default;
};

// Empties the journal and arms a watch with a fresh random token, in one
// background write; the token is returned.
StoreResult<std::int64_t> arm_identity_journal(const Store& store);

// Removes the watch only when it still carries `token`, and only then empties
// the journal, so a watch armed meanwhile keeps its rows. Never fails towards
// the caller: a failure is logged and the watch stays until the next arm or
// the next opening of the store.
void disarm_identity_journal(const Store& store, std::int64_t token);

// The armed watch's token; nothing when no watch is armed.
StoreResult<std::optional<std::int64_t>> read_identity_watch_token(Connection& connection);

// The highest journal position, 0 for an empty journal.
StoreResult<std::int64_t> max_identity_journal_seq(Connection& connection);

// The mark of the current state: nothing when no watch is armed.
StoreResult<std::optional<IdentityJournalMark>> read_identity_journal_mark(Connection& connection);

// The coarse identity revision. A negative stored value is "schema_error".
StoreResult<std::int64_t> read_identity_revision(Connection& connection);

}  // namespace velk::graph
