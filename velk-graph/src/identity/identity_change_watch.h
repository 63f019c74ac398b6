#pragma once
// The identity change watch: while its row exists, triggers journal every
// change of the identity graph. A watch cannot survive a restart of the
// process that set it, so every opening of an existing workspace clears it.
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// "DELETE FROM identity_change_watch"; when that removed a row, also
// "DELETE FROM identity_change_journal". Engine errors: "database_error"
// ("busy" for a read snapshot that cannot become a write).
StoreStatus clear_identity_change_watch(Connection& connection);

}  // namespace velk::graph
