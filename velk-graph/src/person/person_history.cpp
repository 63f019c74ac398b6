#include "velk-graph/src/person/person_history.h"

#include <nlohmann/json.hpp>

#include "velk-graph/src/person/person_undo.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

constexpr std::int64_t kMaxHistoryPage = 50;
constexpr std::size_t kMaxReferenceBytes = 256;

bool reference_fits(std::string_view reference) {
  return !reference.empty() && reference.size() <= kMaxReferenceBytes;
}

StoreResult<HistoryReason> reason_of(std::string_view kind, std::string_view actor, std::string_view rule) {
  const bool owner = actor == "owner";
  if (!owner && actor != "system") return fail(StoreErrorKind::schema_error);
  if (kind == "merge") {
    if (owner) {
      if (rule == "model.t7_band.v1") return HistoryReason::model_auto;
      if (rule == "rule.unique_name.v1") return HistoryReason::rule_auto;
      return HistoryReason::owner_confirmed;
    }
    if (rule == "R1.same_platform_id.v1" || rule == "R1.owner_mailboxes.v1") {
      return HistoryReason::same_platform_identity;
    }
    if (rule == "R2.owner_identity.v1") return HistoryReason::owner_identity;
    if (rule == "system.owner_cohort_replay.v1") return HistoryReason::other;
    return HistoryReason::identifier_evidence;
  }
  if (kind == "split") {
    if (owner) return HistoryReason::owner_separated;
    return rule == "evidence_withdrawn" ? HistoryReason::evidence_withdrawn : HistoryReason::other;
  }
  if (kind == "undo") return HistoryReason::owner_undid;
  if (kind == "reopen_rejection") return HistoryReason::reopened_rejection;
  return fail(StoreErrorKind::schema_error);
}

// Ends the listing's read transaction however the listing ends.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& connection) : connection_(connection) {}
  ~ReadTransaction() {
    if (open_) (void)connection_.exec("ROLLBACK");
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  StoreStatus begin() {
    if (auto s = connection_.exec("BEGIN DEFERRED"); !s) return s;
    open_ = true;
    return {};
  }
  StoreStatus end() {
    open_ = false;
    return connection_.exec("COMMIT");
  }

 private:
  Connection& connection_;
  bool open_ = false;
};

struct HistoryRow {
  std::int64_t id = 0;
  std::string kind;
  std::string actor;
  std::string rule_id;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> survivor;
  std::optional<std::int64_t> undoes;
  bool undone = false;
};

StoreResult<std::vector<HistoryRow>> history_rows(Connection& connection, std::int64_t person, std::int64_t max_event,
                                                  std::optional<std::int64_t> before, std::int64_t limit) {
  std::vector<HistoryRow> rows;
  if (auto s = for_each_row(
          connection,
          "SELECT event.id, event.kind, event.actor, ifnull(event.rule_id,''), event.created_at, "
          "event.survivor_person_id, event.undoes_event_id, EXISTS(SELECT 1 FROM merge_event undo "
          "WHERE undo.undoes_event_id = event.id) FROM merge_event event "
          "WHERE event.id <= ?2 AND (?3 IS NULL OR event.id < ?3) AND (event.survivor_person_id = ?1 "
          "OR event.survivor_person_id IN (SELECT from_person_id FROM person_redirect WHERE to_person_id = ?1) "
          "OR (event.kind = 'split' AND json_valid(event.payload_json) AND EXISTS(SELECT 1 FROM "
          "json_each(event.payload_json, '$.groups') grp WHERE CAST(json_extract(grp.value, '$.personId') AS INTEGER) "
          "= ?1)) OR (event.kind = 'reopen_rejection' AND json_valid(event.payload_json) AND EXISTS(SELECT 1 FROM "
          "source_identity identity WHERE identity.person_id = ?1 AND identity.id IN "
          "(json_extract(event.payload_json, '$.identityA'), json_extract(event.payload_json, '$.identityB'))))) "
          "ORDER BY event.id DESC LIMIT ?4",
          [&](const Statement& row) {
            HistoryRow r;
            r.id = row.column_int64(0);
            r.kind = row.column_text_or_empty(1);
            r.actor = row.column_text_or_empty(2);
            r.rule_id = row.column_text_or_empty(3);
            r.created_at = row.column_int64(4);
            if (!row.column_is_null(5)) r.survivor = row.column_int64(5);
            if (!row.column_is_null(6)) r.undoes = row.column_int64(6);
            r.undone = row.column_int64(7) != 0;
            rows.push_back(std::move(r));
          },
          person, max_event, before, limit);
      !s) {
    return fail(s.error());
  }
  return rows;
}

// Whether the undo preconditions hold now, without writing.
StoreResult<bool> undoable_now(Connection& connection, std::int64_t person, const HistoryRow& row) {
  auto payload = connection.query_text(
      "SELECT payload_json FROM merge_event event WHERE id = ?1 AND survivor_person_id = ?2 AND kind = ?3 "
      "AND NOT EXISTS(SELECT 1 FROM merge_event undo WHERE undo.undoes_event_id = event.id) "
      "UNION ALL SELECT NULL LIMIT 1",
      row.id, person, row.kind);
  if (!payload) return fail(payload.error());
  if (!*payload) return false;
  StoreStatus checked;
  if (row.kind == "merge") {
    auto merge = check_merge_undo(connection, person, row.id, **payload);
    if (!merge) checked = fail(merge.error());
  } else {
    auto split = check_split_undo(connection, person, row.id, **payload);
    if (!split) checked = fail(split.error());
  }
  if (checked) return true;
  const StoreErrorKind kind = checked.error().kind;
  if (kind == StoreErrorKind::merge_undo_not_latest || kind == StoreErrorKind::cannot_link_violation) return false;
  return fail(checked.error());
}

bool cursor_is_stale(const PersonHistoryCursor& cursor, const PersonRow& person, std::int64_t max_event,
                     const HistorySnapshot& snapshot) {
  return cursor.person_id != person.public_id || cursor.before_event_id <= 0 ||
         cursor.max_event_id < cursor.before_event_id || cursor.max_event_id != max_event ||
         !(cursor.snapshot == snapshot);
}

void annotate_history_merges(std::vector<PersonHistoryEntry>& entries, const AppliedMergeProposalLookup& lookup) {
  if (!lookup) return;
  std::vector<std::string> keys;
  for (const auto& entry : entries) {
    if (entry.kind == "merge") keys.push_back(std::to_string(entry.event_id));
  }
  if (keys.empty()) return;
  auto found = lookup(keys);
  if (!found) return;  // the listing stands without the proposals
  for (auto& entry : entries) {
    if (entry.kind != "merge") continue;
    if (auto it = found->find(std::to_string(entry.event_id)); it != found->end()) entry.agent = it->second;
  }
}

}  // namespace

std::string_view history_reason_text(HistoryReason reason) {
  switch (reason) {
    case HistoryReason::owner_confirmed:
      return "owner_confirmed";
    case HistoryReason::model_auto:
      return "model_auto";
    case HistoryReason::rule_auto:
      return "rule_auto";
    case HistoryReason::same_platform_identity:
      return "same_platform_identity";
    case HistoryReason::owner_identity:
      return "owner_identity";
    case HistoryReason::identifier_evidence:
      return "identifier_evidence";
    case HistoryReason::owner_separated:
      return "owner_separated";
    case HistoryReason::evidence_withdrawn:
      return "evidence_withdrawn";
    case HistoryReason::owner_undid:
      return "owner_undid";
    case HistoryReason::reopened_rejection:
      return "reopened_rejection";
    case HistoryReason::other:
      break;
  }
  return "other";
}

StoreResult<HistorySnapshot> read_history_snapshot(Connection& connection) {
  HistorySnapshot snapshot;
  auto found = with_first_row(
      connection,
      "SELECT resolution.revision, change.seq FROM identity_resolution_state resolution CROSS JOIN "
      "source_change_state change WHERE resolution.id = 'default' AND change.id = 'default'",
      [&](const Statement& row) {
        snapshot.resolution_revision = row.column_int64(0);
        snapshot.source_change_seq = row.column_int64(1);
      });
  if (!found) return fail(found.error());
  if (!*found) return fail(StoreErrorKind::database_error);
  auto feedback = connection.query_int64("SELECT COUNT(*) FROM profile_feedback");
  if (!feedback) return fail(feedback.error());
  if (*feedback < 0) return fail(StoreErrorKind::schema_error);
  snapshot.feedback_revision = *feedback;
  return snapshot;
}

std::string history_cursor_text(const PersonHistoryCursor& cursor) {
  nlohmann::ordered_json json;
  json["personId"] = cursor.person_id;
  json["maxEventId"] = cursor.max_event_id;
  json["beforeEventId"] = cursor.before_event_id;
  json["resolutionRevision"] = cursor.snapshot.resolution_revision;
  json["sourceChangeSeq"] = cursor.snapshot.source_change_seq;
  json["feedbackRevision"] = cursor.snapshot.feedback_revision;
  return json.dump();
}

StoreResult<PersonHistoryCursor> read_history_cursor(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail(StoreErrorKind::stale_cursor);
  PersonHistoryCursor cursor;
  const auto person = json.find("personId");
  if (person == json.end() || !person->is_string()) return fail(StoreErrorKind::stale_cursor);
  cursor.person_id = person->get<std::string>();
  std::int64_t* numbers[] = {&cursor.max_event_id, &cursor.before_event_id, &cursor.snapshot.resolution_revision,
                             &cursor.snapshot.source_change_seq, &cursor.snapshot.feedback_revision};
  const char* keys[] = {"maxEventId", "beforeEventId", "resolutionRevision", "sourceChangeSeq", "feedbackRevision"};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto value = json.find(keys[i]);
    if (value == json.end() || !value->is_number_integer()) return fail(StoreErrorKind::stale_cursor);
    *numbers[i] = value->get<std::int64_t>();
  }
  return cursor;
}

StoreResult<std::optional<UndoableEvent>> latest_undoable_event(Connection& connection, std::int64_t person_id) {
  std::optional<UndoableEvent> event;
  auto found = with_first_row(
      connection,
      "SELECT id, kind, actor FROM merge_event event WHERE survivor_person_id = ?1 AND kind IN ('merge','split') "
      "AND rule_id IS NOT 'system.owner_cohort_replay.v1' AND NOT EXISTS(SELECT 1 FROM merge_event undo "
      "WHERE undo.undoes_event_id = event.id) ORDER BY id DESC LIMIT 1",
      [&](const Statement& row) {
        event = UndoableEvent{row.column_int64(0), row.column_text_or_empty(1), row.column_text_or_empty(2)};
      },
      person_id);
  if (!found) return fail(found.error());
  return event;
}

StoreResult<PersonHistoryPage> load_person_history(const Store& store, std::string_view person_ref,
                                                   std::int64_t page_size,
                                                   const std::optional<PersonHistoryCursor>& cursor,
                                                   const AppliedMergeProposalLookup& lookup) {
  if (page_size < 1 || page_size > kMaxHistoryPage || !reference_fits(person_ref)) {
    return fail(StoreErrorKind::invalid_selection);
  }
  auto pooled = store.connection();
  if (!pooled) return fail(pooled.error());
  Connection& connection = **pooled;
  ReadTransaction read(connection);
  if (auto s = read.begin(); !s) return fail(s.error());
  auto person = resolve_person_ref(connection, person_ref);
  if (!person) return fail(person.error());
  if (!*person) return fail(StoreErrorKind::person_not_found);
  PersonHistoryPage page;
  page.person = std::move(**person);
  auto snapshot = read_history_snapshot(connection);
  if (!snapshot) return fail(snapshot.error());
  page.snapshot = *snapshot;
  auto max_event = connection.query_int64("SELECT COALESCE(MAX(id), 0) FROM merge_event");
  if (!max_event) return fail(max_event.error());
  if (cursor && cursor_is_stale(*cursor, page.person, *max_event, page.snapshot)) {
    return fail(StoreErrorKind::stale_cursor);
  }
  auto latest = latest_undoable_event(connection, page.person.id);
  if (!latest) return fail(latest.error());
  page.latest_undoable = *latest;
  auto rows = history_rows(connection, page.person.id, *max_event,
                           cursor ? std::optional<std::int64_t>(cursor->before_event_id) : std::nullopt,
                           page_size + 1);
  if (!rows) return fail(rows.error());
  const bool more = static_cast<std::int64_t>(rows->size()) > page_size;
  if (more) rows->resize(static_cast<std::size_t>(page_size));
  for (const HistoryRow& row : *rows) {
    auto reason = reason_of(row.kind, row.actor, row.rule_id);
    if (!reason) return fail(reason.error());
    PersonHistoryEntry entry;
    entry.event_id = row.id;
    entry.kind = row.kind;
    entry.actor = row.actor;
    entry.reason = *reason;
    if (*reason == HistoryReason::model_auto) entry.decided_by = "model_auto";
    if (*reason == HistoryReason::rule_auto) entry.decided_by = "rule_auto";
    entry.created_at = row.created_at;
    entry.undone = row.undone;
    if (row.kind == "undo") entry.undoes_event_id = row.undoes;
    const bool candidate = *latest && (*latest)->id == row.id && row.survivor == page.person.id && !row.undone &&
                           (row.kind == "merge" || (row.kind == "split" && row.actor == "owner"));
    if (candidate) {
      auto now = undoable_now(connection, page.person.id, row);
      if (!now) return fail(now.error());
      entry.can_undo = *now;
    }
    page.entries.push_back(std::move(entry));
  }
  if (more) {
    page.next_cursor = PersonHistoryCursor{page.person.public_id, *max_event, page.entries.back().event_id,
                                           page.snapshot};
  }
  if (auto s = read.end(); !s) return fail(s.error());
  annotate_history_merges(page.entries, lookup);
  return page;
}

StoreResult<std::vector<PersonRow>> undo_person_history_event(Connection& connection, std::string_view person_ref,
                                                              std::int64_t event_id, bool owner_confirmed,
                                                              const HistorySnapshot& expected) {
  if (!reference_fits(person_ref) || event_id <= 0 || !owner_confirmed) {
    return fail(StoreErrorKind::invalid_selection);
  }
  auto person = resolve_person_ref(connection, person_ref);
  if (!person) return fail(person.error());
  if (!*person) return fail(StoreErrorKind::person_not_found);
  auto snapshot = read_history_snapshot(connection);
  if (!snapshot) return fail(snapshot.error());
  if (!(*snapshot == expected)) return fail(StoreErrorKind::stale_cursor);
  auto latest = latest_undoable_event(connection, (*person)->id);
  if (!latest) return fail(latest.error());
  if (!*latest || (*latest)->id != event_id || ((*latest)->kind == "split" && (*latest)->actor == "system")) {
    return fail(StoreErrorKind::merge_undo_not_latest);
  }
  return undo_and_settle(connection, (*person)->id, event_id);
}

}  // namespace velk::graph
