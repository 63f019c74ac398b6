#include "velk-graph/src/identity_journal/journal_position.h"

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

StoreResult<bool> identity_journal_unchanged_since(Connection& connection, std::int64_t watch_token,
                                                   std::int64_t journal_seq) {
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM identity_change_watch WHERE token = ?1) "
      "AND NOT EXISTS(SELECT 1 FROM identity_change_journal WHERE seq > ?2)",
      watch_token, journal_seq);
}

}  // namespace velk::graph
