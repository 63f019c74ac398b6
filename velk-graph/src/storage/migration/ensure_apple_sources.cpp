#include "velk-graph/src/storage/migration/ensure_apple_sources.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "velk-graph/src/storage/migration/schema_probes.h"

namespace velk::graph::schema {
namespace {

constexpr std::string_view kAppleSourceTableCount =
    "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('apple_source_state','address_book_card',"
    "'address_book_card_revision','address_book_group','address_book_group_member','apple_message_source',"
    "'apple_handle_class','call_event','calendar_event','calendar_event_revision','calendar_event_participant')";
constexpr std::int64_t kAppleSourceTables = 11;

constexpr std::string_view kAppleChatTableCount =
    "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('apple_chat_source','apple_group_member',"
    "'apple_reaction_event')";
constexpr std::int64_t kAppleChatTables = 3;

// A projection created afresh has no rows: a stored state that claims rows,
// or any state while there are active persons to project, would be taken
// for a fresh projection and must go.
constexpr std::string_view kDropStaleProjectionState =
    "DELETE FROM contact_projection_state WHERE row_count>0 OR EXISTS(SELECT 1 FROM person WHERE status='active')";

// The touch-event channel list before and after "imessage" joined it.
constexpr std::string_view kTouchChannelsWithoutImessage = "'facetime','linkedin','x','facebook'";
constexpr std::string_view kTouchChannelsWithImessage = "'facetime','linkedin','x','facebook','imessage'";

// The stored text of the view, or nothing when there is no such view.
StoreResult<std::optional<std::string>> call_events_view_text(Connection& connection) {
  auto stmt = connection.cached("SELECT sql FROM sqlite_master WHERE type='view' AND name='all_call_events'");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text_or_empty(0));
}

bool contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

}  // namespace

StoreResult<bool> ensure_apple_source_tables(Connection& connection) {
  auto present = connection.query_int64(kAppleSourceTableCount);
  if (!present) return fail(present.error());
  if (auto s = connection.exec(kAppleSourceTablesBatch); !s) return fail(s.error());
  return *present != kAppleSourceTables;
}

StoreStatus ensure_contact_projection_tables(Connection& connection) {
  bool any_missing = false;
  for (std::string_view table :
       {"machine_contact_projection", "contact_name_alias_projection", "apple_group_name_projection"}) {
    auto exists = table_exists(connection, table);
    if (!exists) return fail(exists.error());
    any_missing = any_missing || !*exists;
  }
  for (std::string_view batch :
       {kMachineContactProjectionBatch, kContactScopeAliasBatch, kAppleGroupNameProjectionBatch}) {
    if (auto s = connection.exec(batch); !s) return s;
  }
  if (any_missing) {
    if (auto s = connection.exec(kDropStaleProjectionState); !s) return s;
  }
  if (auto s = rebuild_table_definition(connection, "person_touch_event", kTouchChannelsWithoutImessage,
                                        kTouchChannelsWithImessage);
      !s) {
    return s;
  }
  return connection.exec(kCallEventLatestCompletedIndex);
}

StoreStatus recreate_call_events_view(Connection& connection, bool include_telegram_calls) {
  std::string batch = "DROP VIEW IF EXISTS all_call_events;\n";
  batch += kAllCallEventsView;
  if (include_telegram_calls) batch += kAllCallEventsTelegramPart;
  batch += ';';
  return connection.exec(batch);
}

StoreResult<bool> ensure_apple_call_source(Connection& connection) {
  auto had_table = table_exists(connection, "apple_call_source");
  if (!had_table) return fail(had_table.error());
  if (auto s = connection.exec(kAppleCallSourceBatch); !s) return fail(s.error());

  auto view = call_events_view_text(connection);
  if (!view) return fail(view.error());
  auto has_telegram = table_exists(connection, "telegram_call");
  if (!has_telegram) return fail(has_telegram.error());

  if (*view && contains(**view, "apple_call_source") && contains(**view, "telegram_call") == *has_telegram) {
    return !*had_table;
  }
  if (auto s = recreate_call_events_view(connection, *has_telegram); !s) return fail(s.error());
  return true;
}

StoreResult<bool> ensure_apple_chat_tables(Connection& connection) {
  auto present = connection.query_int64(kAppleChatTableCount);
  if (!present) return fail(present.error());

  const std::array<AddedColumn, 4> columns = {{
      {"apple_handle_class", "classified_through_rowid", kAppleHandleClassThroughRowidColumn},
      {"apple_handle_class", "content_hash", kAppleHandleClassContentHashColumn},
      {"apple_handle_class", "artifact_id", kAppleHandleClassArtifactColumn},
      {"apple_message_source", "artifact_id", kAppleMessageSourceArtifactColumn},
  }};
  bool added_any = false;
  for (const auto& column : columns) {
    auto added = add_column_when_missing(connection, column);
    if (!added) return fail(added.error());
    added_any = added_any || *added;
  }

  if (auto s = connection.exec(kAppleChatTablesBatch); !s) return fail(s.error());
  if (auto s = connection.exec(kAppleChatArtifactIndexes); !s) return fail(s.error());
  return *present != kAppleChatTables || added_any;
}

StoreResult<bool> ensure_apple_calendar_source(Connection& connection) {
  auto had_table = table_exists(connection, "apple_calendar_source");
  if (!had_table) return fail(had_table.error());
  if (auto s = connection.exec(kAppleCalendarSourceBatch); !s) return fail(s.error());
  if (auto s = connection.exec("DELETE FROM calendar_owner_fts;"); !s) return fail(s.error());
  return !*had_table;
}

}  // namespace velk::graph::schema
