#include "velk-graph/src/mesh/closed_reply_approval_write.h"

#include <limits>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {

struct DraftState {
  std::int64_t draft_revision = 0;
  std::string status;
  std::string reply_origin;
  std::optional<std::string> bound_source_revision;
};

// Binds the scope and the ticket to ?1 to ?4 and steps onto the one row, if
// there is one.
StoreResult<bool> step_ticket_row(Statement& stmt, const ClosedReplyApproval& a) {
  if (auto b = stmt.bind_all(a.scope.account_id, a.scope.device_id, a.scope.workspace_generation, a.ticket_id); !b)
    return fail(b.error());
  return stmt.step();
}

StoreResult<std::optional<DraftState>> read_draft(Connection& connection, const ClosedReplyApproval& a) {
  auto stmt = connection.cached(
      "SELECT draft_revision,status,reply_origin,bound_source_revision FROM mesh_reply_draft "
      "WHERE account_id=?1 AND device_id=?2 AND workspace_generation=?3 AND ticket_id=?4");
  if (!stmt) return fail(stmt.error());
  auto row = step_ticket_row(*stmt, a);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<DraftState>();
  DraftState draft;
  RowFieldReader read(*stmt);
  read(draft.draft_revision, row_columns::int64, 0);
  read(draft.status, row_columns::text, 1);
  read(draft.reply_origin, row_columns::text, 2);
  read(draft.bound_source_revision, row_columns::optional_text, 3);
  if (!read.status()) return fail(read.status().error());
  return std::optional<DraftState>(std::move(draft));
}

struct IncomingState {
  std::string state;
  std::optional<std::string> search_revision;
};

StoreResult<std::optional<IncomingState>> read_incoming(Connection& connection, const ClosedReplyApproval& a) {
  auto stmt = connection.cached(
      "SELECT state,search_revision FROM mesh_incoming "
      "WHERE account_id=?1 AND device_id=?2 AND workspace_generation=?3 AND ticket_id=?4");
  if (!stmt) return fail(stmt.error());
  auto row = step_ticket_row(*stmt, a);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<IncomingState>();
  IncomingState incoming;
  RowFieldReader read(*stmt);
  read(incoming.state, row_columns::text, 0);
  read(incoming.search_revision, row_columns::optional_text, 1);
  if (!read.status()) return fail(read.status().error());
  return std::optional<IncomingState>(std::move(incoming));
}

}  // namespace

StoreStatus write_closed_reply_approval(Connection& connection, const ClosedReplyApproval& a,
                                        const SecondsClock& clock) {
  const std::int64_t now = clock ? clock() : -1;
  if (now < 0) return fail(StoreErrorKind::invalid_selection);
  const MeshScope& s = a.scope;
  const bool no_match = a.editor_mode == "no_match";

  auto active = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM mesh_reply_intent WHERE account_id=?1 AND device_id=?2 AND "
      "workspace_generation=?3 AND ticket_id=?4 AND state != 'cancelled')",
      s.account_id, s.device_id, s.workspace_generation, a.ticket_id);
  if (!active) return fail(active.error());
  if (*active) return fail(StoreErrorKind::stale_cursor);

  auto incoming = read_incoming(connection, a);
  if (!incoming) return fail(incoming.error());
  if (!*incoming) return fail(StoreErrorKind::invalid_selection);
  // A "no_match" that names the search it answers is bound to it; one that
  // carries no search information is approved the way a decline is.
  const bool search_bound = no_match && a.search_revision.has_value();
  if (search_bound) {
    // The owner said "no match" for the search they saw; a search that was
    // redone or withdrawn since no longer backs that statement.
    if ((*incoming)->state != "search_approved" || (*incoming)->search_revision != a.search_revision)
      return fail(StoreErrorKind::stale_cursor);
  }

  auto draft = read_draft(connection, a);
  if (!draft) return fail(draft.error());
  std::string origin = search_bound ? "search" : "manual";
  std::int64_t answer_revision = 1;
  if (*draft) {
    if ((*draft)->status != "editing" || (*draft)->draft_revision != a.draft_revision)
      return fail(StoreErrorKind::stale_cursor);
    if (a.draft_revision == std::numeric_limits<std::int64_t>::max()) return fail(StoreErrorKind::invalid_selection);
    answer_revision = a.draft_revision + 1;
    origin = (*draft)->reply_origin;
  } else if (a.draft_revision != 0) {
    return fail(StoreErrorKind::stale_cursor);
  }
  // A search-origin answer carries the search it is bound to.
  std::optional<std::string> source_revision;
  if (origin == "search") {
    source_revision = search_bound ? a.search_revision : (*draft ? (*draft)->bound_source_revision : std::nullopt);
  }

  if (*draft) {
    if (auto st = connection.execute(
            "UPDATE mesh_reply_draft SET draft_revision=?6,editor_mode=?7,own_text='',selected_person_ref=NULL,"
            "selected_field_mask='[]',bound_source_revision=?8,status='submitted',updated_at=?9 WHERE account_id=?1 "
            "AND device_id=?2 AND workspace_generation=?3 AND ticket_id=?4 AND draft_revision=?5 AND "
            "status='editing'",
            s.account_id, s.device_id, s.workspace_generation, a.ticket_id, a.draft_revision, answer_revision,
            a.editor_mode, a.search_revision, now);
        !st)
      return st;
    if (connection.changes() != 1) return fail(StoreErrorKind::stale_cursor);
  } else if (auto st = connection.execute(
                 "INSERT INTO mesh_reply_draft(account_id,device_id,workspace_generation,ticket_id,draft_revision,"
                 "editor_mode,reply_origin,own_text,selected_person_ref,selected_field_mask,bound_source_revision,"
                 "status,updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,'',NULL,'[]',?8,'submitted',?9)",
                 s.account_id, s.device_id, s.workspace_generation, a.ticket_id, answer_revision, a.editor_mode,
                 origin, a.search_revision, now);
             !st) {
    return st;
  }
  return connection.execute(
      "INSERT INTO mesh_reply_intent(account_id,device_id,workspace_generation,intent_id,ticket_id,draft_revision,"
      "message_id,reply_origin,source_revision,field_mask,approved_at,state,first_attempt_at,approved_answer_json) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,'[]',?10,'approved',NULL,?11)",
      s.account_id, s.device_id, s.workspace_generation, a.intent_id, a.ticket_id, answer_revision, a.message_id,
      origin, source_revision, now, a.answer_json);
}

}  // namespace velk::graph
