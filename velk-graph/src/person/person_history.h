#pragma once
// The journal of merges, splits, undos and reopened rejections that shaped
// one person, newest first and a page at a time, with the one entry the owner
// may undo now; and the owner's undo from that list. Both are bound to a
// snapshot of three workspace counters so that the owner acts on exactly the
// state they saw.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

struct HistorySnapshot {
  std::int64_t resolution_revision = 0;
  std::int64_t source_change_seq = 0;
  std::int64_t feedback_revision = 0;
  bool operator==(const HistorySnapshot&) const = default;
};

StoreResult<HistorySnapshot> read_history_snapshot(Connection& connection);

struct PersonHistoryCursor {
  std::string person_id;  // public id
  std::int64_t max_event_id = 0;
  std::int64_t before_event_id = 0;
  HistorySnapshot snapshot;
  bool operator==(const PersonHistoryCursor&) const = default;
};

// The cursor as the interface hands it out: compact JSON, keys in a fixed
// order. Text that is not such a cursor is "stale_cursor".
std::string history_cursor_text(const PersonHistoryCursor& cursor);
StoreResult<PersonHistoryCursor> read_history_cursor(std::string_view text);

enum class HistoryReason : std::uint8_t {
  owner_confirmed = 0,
  model_auto = 1,
  rule_auto = 2,
  same_platform_identity = 3,
  owner_identity = 4,
  identifier_evidence = 5,
  owner_separated = 6,
  evidence_withdrawn = 7,
  owner_undid = 8,
  reopened_rejection = 9,
  other = 10,
};
std::string_view history_reason_text(HistoryReason reason);

// What an applied agent write proposal says about the merge it produced.
struct HistoryAgent {
  std::string client;
  std::int64_t created_at = 0;
  std::int64_t applied_at = 0;
  std::string mode;  // "auto" or "owner"
  std::optional<std::int64_t> edited_at;
  std::optional<std::string> action;  // "added" or "changed"
  bool operator==(const HistoryAgent&) const = default;
};

struct PersonHistoryEntry {
  std::int64_t event_id = 0;
  std::string kind;
  std::string actor;
  HistoryReason reason = HistoryReason::other;
  std::optional<std::string> decided_by;  // "model_auto" or "rule_auto"
  std::int64_t created_at = 0;
  bool undone = false;
  bool can_undo = false;
  std::optional<std::int64_t> undoes_event_id;
  std::optional<HistoryAgent> agent;
  bool operator==(const PersonHistoryEntry&) const = default;
};

struct UndoableEvent {
  std::int64_t id = 0;
  std::string kind;
  std::string actor;
  bool operator==(const UndoableEvent&) const = default;
};

struct PersonHistoryPage {
  PersonRow person;
  std::vector<PersonHistoryEntry> entries;
  std::optional<PersonHistoryCursor> next_cursor;
  std::optional<UndoableEvent> latest_undoable;
  HistorySnapshot snapshot;
};

// The agent-proposal store's lookup by applied merge event: event id text ->
// what the proposal says. Its failure only leaves the entries without it.
using AppliedMergeProposalLookup =
    std::function<StoreResult<std::map<std::string, HistoryAgent>>(const std::vector<std::string>& event_ids)>;

// The newest merge or split of the person that can still be undone by the
// usual selection; none when there is none.
StoreResult<std::optional<UndoableEvent>> latest_undoable_event(Connection& connection, std::int64_t person_id);

// Refusals: "invalid_selection" (page size outside 1..50, reference length
// outside 1..256), "person_not_found", "stale_cursor", "schema_error".
StoreResult<PersonHistoryPage> load_person_history(const Store& store, std::string_view person_ref,
                                                   std::int64_t page_size,
                                                   const std::optional<PersonHistoryCursor>& cursor,
                                                   const AppliedMergeProposalLookup& lookup = {});

// The owner's undo, inside the caller's immediate transaction. Refusals:
// "invalid_selection", "person_not_found", "stale_cursor",
// "merge_undo_not_latest" and every refusal of the undo.
StoreResult<std::vector<PersonRow>> undo_person_history_event(Connection& connection, std::string_view person_ref,
                                                              std::int64_t event_id, bool owner_confirmed,
                                                              const HistorySnapshot& expected);

}  // namespace velk::graph
