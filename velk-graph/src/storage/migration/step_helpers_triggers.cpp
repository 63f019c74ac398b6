// Trigger families of the schema steps, each written from a few parameters:
// the Telegram call projection, the agent data revision of the context
// tables and the revision of chat context units. Schema text: a file format —
// the trigger texts end up in workspace files, so change them only together
// with a migration.
#include <array>
#include <string>

#include "velk-graph/src/storage/migration/schema_checks.h"
#include "velk-graph/src/storage/migration/step_helpers.h"

namespace velk::graph::schema {
namespace {

// ---- Telegram call projection ----

struct TelegramCallTrigger {
  std::string_view name;
  std::string_view event;  // "<timing-less event> ON <table>"
  std::string_view condition;
  std::string_view row;             // the calls to delete
  std::string_view message_filter;  // the messages to project again
};

constexpr std::string_view kCurrentServiceRevision =
    "EXISTS(SELECT 1 FROM message WHERE id=NEW.message_id AND current_revision_id=NEW.id AND message_type='service')";

constexpr std::array<TelegramCallTrigger, 5> kTelegramCallTriggers = {{
    {"telegram_call_revision_insert", "INSERT ON message_revision", kCurrentServiceRevision,
     "message_id=NEW.message_id", "m.id=NEW.message_id"},
    {"telegram_call_revision_update", "UPDATE OF payload_metadata_json,evidence_status ON message_revision",
     kCurrentServiceRevision, "message_id=NEW.message_id", "m.id=NEW.message_id"},
    {"telegram_call_message_insert", "INSERT ON message", "NEW.message_type='service'", "message_id=NEW.id",
     "m.id=NEW.id"},
    {"telegram_call_message_update",
     "UPDATE OF current_revision_id,message_type,author_identity_id,occurred_at,deleted_observed_at ON message",
     "OLD.message_type='service' OR NEW.message_type='service'", "message_id=NEW.id", "m.id=NEW.id"},
    {"telegram_call_chat_peer", "UPDATE OF direct_peer_identity_id,kind,container_kind ON chat",
     "(OLD.kind='personal_chat' OR NEW.kind='personal_chat') AND (OLD.direct_peer_identity_id IS NOT "
     "NEW.direct_peer_identity_id OR OLD.kind<>NEW.kind OR OLD.container_kind<>NEW.container_kind)",
     "chat_id=NEW.id", "m.chat_id=NEW.id"},
}};

// A change of ownership flips the direction of the calls of that identity.
constexpr TelegramCallTrigger kTelegramCallAuthorOwner = {
    "telegram_call_author_owner", "UPDATE OF is_owner ON source_identity", "OLD.is_owner<>NEW.is_owner",
    "message_id IN (SELECT id FROM message WHERE author_identity_id=NEW.id AND message_type='service')",
    "m.author_identity_id=NEW.id"};

std::string telegram_call_trigger_sql(const TelegramCallTrigger& trigger, bool require_metadata) {
  std::string sql = "CREATE TRIGGER ";
  sql.append(trigger.name).append(" AFTER ").append(trigger.event);
  sql.append(" WHEN ").append(trigger.condition);
  sql.append(" BEGIN DELETE FROM telegram_call WHERE ").append(trigger.row).append("; ");
  sql.append(telegram_call_backfill_sql(trigger.message_filter, require_metadata));
  sql.append("; END;");
  return sql;
}

// ---- agent data revision ----

constexpr std::array<std::string_view, 3> kRowEvents = {"INSERT", "UPDATE", "DELETE"};

std::string agent_data_revision_trigger_sql(std::string_view table, std::string_view event) {
  std::string sql = "CREATE TRIGGER agent_data_revision_";
  sql.append(table).append("_").append(event);
  sql.append(" AFTER ").append(event).append(" ON ").append(table);
  sql.append(" BEGIN UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default'; END;");
  return sql;
}

// ---- context unit revision ----

constexpr std::string_view kUnitRevisionBump =
    "INSERT INTO context_memory_projection_state(id,revision,unit_revision) VALUES('default',0,1) "
    "ON CONFLICT(id) DO UPDATE SET unit_revision=unit_revision+1; "
    "UPDATE context_memory_source_scan SET units_ready=0 WHERE units_ready=1;";

// Every column of `context_unit` but `created_at`, whose change alone does
// not make a unit different.
constexpr std::array<std::string_view, 21> kContextUnitWatchedColumns = {
    "id", "unit_key", "source_kind", "chat_id", "mail_revision_id", "author_identity_id", "first_message_id",
    "last_message_id", "first_at", "last_at", "representative_message_id", "representative_revision_id", "part",
    "member_count", "body_bytes", "header_bytes", "text_hash", "noise_only", "context_latest_revision_id",
    "context_other_revision_id", "stale"};

std::string chat_unit_test(std::string_view unit_id) {
  return "EXISTS(SELECT 1 FROM context_unit WHERE id=" + std::string(unit_id) + " AND source_kind='chat')";
}

std::string unit_revision_trigger_sql(std::string_view name, std::string_view event, std::string_view condition) {
  std::string sql = "CREATE TRIGGER ";
  sql.append(name).append(" AFTER ").append(event).append(" WHEN ").append(condition);
  sql.append(" BEGIN ").append(kUnitRevisionBump).append(" END;");
  return sql;
}

}  // namespace

StoreStatus create_telegram_call_triggers(Connection& connection, bool require_metadata) {
  for (const auto& trigger : kTelegramCallTriggers) {
    if (auto created = connection.exec(telegram_call_trigger_sql(trigger, require_metadata)); !created) {
      return created;
    }
  }
  if (!require_metadata) return {};
  // Ownership decides the direction only once metadata is required, so the
  // owner trigger always projects with metadata required.
  return connection.exec(telegram_call_trigger_sql(kTelegramCallAuthorOwner, true));
}

StoreStatus create_agent_data_revision_triggers(Connection& connection) {
  for (std::string_view table : kAgentDataRevisionContextTables) {
    for (std::string_view event : kRowEvents) {
      if (auto created = connection.exec(agent_data_revision_trigger_sql(table, event)); !created) return created;
    }
  }
  return {};
}

StoreStatus create_context_unit_revision_triggers(Connection& connection) {
  std::string changed;
  for (std::string_view column : kContextUnitWatchedColumns) {
    if (!changed.empty()) changed += " OR ";
    changed.append("OLD.").append(column).append(" IS NOT NEW.").append(column);
  }
  const std::string triggers[] = {
      unit_revision_trigger_sql("context_memory_unit_revision_INSERT", "INSERT ON context_unit",
                                "NEW.source_kind='chat'"),
      unit_revision_trigger_sql("context_memory_unit_revision_DELETE", "DELETE ON context_unit",
                                "OLD.source_kind='chat'"),
      unit_revision_trigger_sql("context_memory_unit_revision_UPDATE", "UPDATE ON context_unit",
                                "(OLD.source_kind='chat' OR NEW.source_kind='chat') AND (" + changed + ")"),
      unit_revision_trigger_sql("context_memory_member_revision_INSERT", "INSERT ON context_unit_member",
                                chat_unit_test("NEW.unit_id")),
      unit_revision_trigger_sql("context_memory_member_revision_DELETE", "DELETE ON context_unit_member",
                                chat_unit_test("OLD.unit_id")),
      unit_revision_trigger_sql("context_memory_member_revision_UPDATE", "UPDATE ON context_unit_member",
                                "(OLD.unit_id IS NOT NEW.unit_id OR OLD.ordinal IS NOT NEW.ordinal OR "
                                "OLD.revision_id IS NOT NEW.revision_id) AND (" +
                                    chat_unit_test("OLD.unit_id") + " OR " + chat_unit_test("NEW.unit_id") + ")"),
  };
  for (const auto& sql : triggers) {
    if (auto created = connection.exec(sql); !created) return created;
  }
  return {};
}

}  // namespace velk::graph::schema
