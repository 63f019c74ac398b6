#pragma once
// Which identifiers several people in fact share (an office switchboard, a
// family landline, a shared mailbox): recomputed for the whole workspace from
// the current observations with the resolver's own footprint test, so the
// stored flag and the resolver's verdict agree. Identifier rows nobody
// observes any more are deleted on the way.
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// Inside the caller's transaction. Deletes every identifier without any
// observation (role mailboxes and other policy-generic rows stay), then
// writes `frequency_generic` only where it changes.
StoreStatus refresh_frequency_generic(Connection& connection);

}  // namespace velk::graph
