#include "velk-graph/src/identity/identity_change_watch.h"

namespace velk::graph {

StoreStatus clear_identity_change_watch(Connection& connection) {
  // Emptying a table that is already empty still rewrites its root page (and
  // every opening runs this); nothing to remove means nothing to write.
  auto watched = connection.query_bool("SELECT EXISTS(SELECT 1 FROM identity_change_watch)");
  if (!watched) return fail(watched.error());
  if (!*watched) return {};
  if (auto s = connection.execute("DELETE FROM identity_change_watch"); !s) return s;
  if (connection.changes() == 0) return {};
  return connection.execute("DELETE FROM identity_change_journal");
}

}  // namespace velk::graph
