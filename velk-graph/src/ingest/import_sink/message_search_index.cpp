#include "velk-graph/src/ingest/import_sink/message_search_index.h"

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::import_sink {

StoreStatus index_message_revision_text(Connection& connection, std::int64_t revision_id,
                                        std::optional<std::string_view> search_text) {
  if (!search_text || search_text->empty()) return {};
  if (auto s = connection.execute("INSERT INTO message_search_fts(revision_id, search_text) VALUES (?1, ?2)",
                                  revision_id, *search_text);
      !s) {
    return s;
  }
  // Read at once: no other statement may run between the insert and this.
  const std::int64_t fts_rowid = connection.last_insert_rowid();
  return connection.execute("INSERT INTO message_search_fts_map(revision_id, fts_rowid) VALUES (?1, ?2)",
                            revision_id, fts_rowid);
}

StoreStatus reindex_message_revision_text(Connection& connection, std::int64_t revision_id, bool require_indexed,
                                          std::optional<std::string_view> search_text) {
  std::optional<std::int64_t> fts_rowid;
  {
    auto stmt = connection.cached("SELECT fts_rowid FROM message_search_fts_map WHERE revision_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(revision_id); !b) return b;
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) fts_rowid = stmt->column_int64(0);
  }
  if (!fts_rowid) {
    if (require_indexed) return fail(StoreErrorKind::schema_error);
    return index_message_revision_text(connection, revision_id, search_text);
  }
  {
    auto stmt = connection.cached("SELECT revision_id FROM message_search_fts WHERE rowid = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(*fts_rowid); !b) return b;
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row || stmt->column_is_null(0) || stmt->column_int64(0) != revision_id) {
      return fail(StoreErrorKind::schema_error);
    }
  }
  if (auto s = connection.execute("DELETE FROM message_search_fts WHERE rowid = ?1", *fts_rowid); !s) return s;
  if (connection.changes() != 1) return fail(StoreErrorKind::schema_error);
  if (auto s = connection.execute("DELETE FROM message_search_fts_map WHERE revision_id = ?1", revision_id); !s) {
    return s;
  }
  if (connection.changes() != 1) return fail(StoreErrorKind::schema_error);
  return index_message_revision_text(connection, revision_id, search_text);
}

}  // namespace velk::graph::import_sink
