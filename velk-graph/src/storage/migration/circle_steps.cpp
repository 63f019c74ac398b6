// The circle version steps. The marking triggers written here are schema
// text like the batches: a file format, changed only with a migration.
#include "velk-graph/src/storage/migration/circle_steps.h"

#include <string>

#include "velk-graph/src/storage/migration/agent_proposal_steps.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/mail_work_steps.h"
#include "velk-graph/src/storage/migration/schema_checks.h"
#include "velk-graph/src/storage/migration/step_helpers.h"

namespace velk::graph::schema {
namespace {

// While the index is on, a change to an active person's facts, profile or
// owner state queues that person for re-indexing.
constexpr std::string_view kLexicalIndexEnabled =
    "EXISTS(SELECT 1 FROM circle_fact_lexical_state WHERE id='default' AND enabled=1)";

constexpr std::string_view kCircleTaskBudgetRow =
    "INSERT OR IGNORE INTO ai_execution_task_budget_policy(task_kind,monthly_hard_microusd,updated_at) "
    "VALUES(?1,0,0)";

// Both names are written into the probe: they are constants of this file.
constexpr std::string_view kResolutionRuleR11Probe =
    "SELECT EXISTS(SELECT 1 FROM pragma_table_info('identity_resolution_policy') WHERE name='r11_enabled')";
constexpr std::string_view kResolutionRuleR11Column =
    "ALTER TABLE identity_resolution_policy ADD COLUMN r11_enabled INTEGER NOT NULL DEFAULT 1 "
    "CHECK(r11_enabled IN(0,1));";

std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// `table` and `event` come from the closed lists of the header.
std::string circle_lexical_trigger_sql(std::string_view table, std::string_view event) {
  const std::string_view row = event == "DELETE" ? "OLD" : "NEW";
  std::string sql = "CREATE TRIGGER circle_lexical_";
  sql.append(table).append("_").append(event);
  sql.append(" AFTER ").append(event).append(" ON ").append(table);
  sql.append(" WHEN ").append(kLexicalIndexEnabled);
  sql.append(" AND EXISTS(SELECT 1 FROM person WHERE id=").append(row).append(".person_id AND status='active')");
  sql.append(" BEGIN INSERT INTO circle_fact_lexical_dirty(person_id) VALUES(").append(row);
  sql.append(".person_id) ON CONFLICT DO NOTHING; END;");
  return sql;
}

}  // namespace

std::string circle_task_route_table_text() {
  return replace_once(std::string(kHostedTaskRouteTable), kHostedKindListEnd, kHostedKindListEndWithCircle);
}

StoreStatus create_circle_v2_tables(Connection& connection) {
  if (auto s = connection.exec(kCircleConversationBatch); !s) return s;
  return replace_proposal_tables(connection, circle_proposal_schema_text(kAgentProposalTables));
}

StoreStatus create_circle_fact_lexical_tables(Connection& connection) {
  if (auto s = connection.exec(kCircleFactLexicalBatch); !s) return s;
  for (auto table : kCircleLexicalTables) {
    for (auto event : kCircleLexicalEvents) {
      if (auto s = connection.exec(circle_lexical_trigger_sql(table, event)); !s) return s;
    }
  }
  return {};
}

StoreStatus create_circle_task_tables(Connection& connection) {
  if (auto s = connection.exec(kCircleTaskBatch); !s) return s;
  if (auto s = replace_task_route_table(connection, circle_task_route_table_text()); !s) return s;
  if (auto s = rebuild_task_budget_policy(connection, kCircleTaskBudgetKindList); !s) return s;
  for (auto kind : kCircleModelTaskKinds) {
    if (auto s = connection.execute(kCircleTaskBudgetRow, kind); !s) return s;
  }
  return ensure_circle_task_routes(connection);
}

StoreStatus enable_resolution_rule_r11(Connection& connection) {
  auto present = connection.query_bool(kResolutionRuleR11Probe);
  if (!present) return fail(present.error());
  if (*present) return {};
  return connection.exec(kResolutionRuleR11Column);
}

}  // namespace velk::graph::schema
