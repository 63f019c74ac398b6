#include "velk-graph/src/identity_journal/identity_journal.h"

#include "velk-graph/src/identity_journal/identity_job_log.h"


#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {

namespace {

// Background writers pass the writer gate so the owner's own writes go first.
WriteOptions background_write() {
  WriteOptions options;
  options.enter_gate = true;
  return options;
}

}  // namespace

StoreResult<std::int64_t> arm_identity_journal(const Store& store) {
  return store_write(store, background_write(), [](Connection& connection) -> StoreResult<std::int64_t> {
    if (auto s = connection.execute("DELETE FROM identity_change_journal"); !s) return fail(s.error());
    return connection.query_int64(
        "INSERT OR REPLACE INTO identity_change_watch(id, token) VALUES('default', random()) RETURNING token");
  });
}

void disarm_identity_journal(const Store& store, std::int64_t token) {
  auto done = store_write(store, background_write(), [token](Connection& connection) -> StoreStatus {
    if (auto s = connection.execute("DELETE FROM identity_change_watch WHERE token = ?1", token); !s) {
      return fail(s.error());
    }
    if (connection.changes() == 0) return {};
    return connection.execute("DELETE FROM identity_change_journal");
  });
  if (!done)
    standard_identity_job_log().record({"warn", "identity journal not disarmed", std::string(done.error().code()), {}});
}

StoreResult<std::optional<std::int64_t>> read_identity_watch_token(Connection& connection) {
  auto statement = connection.cached("SELECT token FROM identity_change_watch WHERE id = 'default'");
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{statement->column_int64(0)};
}

StoreResult<std::int64_t> max_identity_journal_seq(Connection& connection) {
  return connection.query_int64("SELECT COALESCE(MAX(seq), 0) FROM identity_change_journal");
}

StoreResult<std::optional<IdentityJournalMark>> read_identity_journal_mark(Connection& connection) {
  auto token = read_identity_watch_token(connection);
  if (!token) return fail(token.error());
  if (!*token) return std::optional<IdentityJournalMark>{};
  auto position = max_identity_journal_seq(connection);
  if (!position) return fail(position.error());
  return std::optional<IdentityJournalMark>{IdentityJournalMark{**token, *position}};
}

StoreResult<std::int64_t> read_identity_revision(Connection& connection) {
  auto revision = connection.query_int64("SELECT revision FROM identity_resolution_state WHERE id = 'default'");
  if (!revision) return fail(revision.error());
  if (*revision < 0) return fail(StoreErrorKind::schema_error);
  return *revision;
}

}  // namespace velk::graph
