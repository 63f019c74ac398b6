#include "velk-graph/src/identity/identity_change_watch.h"

namespace velk::graph {

StoreStatus clear_identity_change_watch(Connection& connection) {
  if (auto s = connection.execute("DELETE FROM identity_change_watch"); !s) return s;
  if (connection.changes() == 0) return {};
  return connection.execute("DELETE FROM identity_change_journal");
}

}  // namespace velk::graph
