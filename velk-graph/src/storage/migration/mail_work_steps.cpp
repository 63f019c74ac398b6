#include "velk-graph/src/storage/migration/mail_work_steps.h"

#include <cstddef>

#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/step_helpers.h"

namespace velk::graph::schema {
namespace {

constexpr std::string_view kReceivedAnswerHelpfulAtColumn =
    "ALTER TABLE mesh_received_answer ADD COLUMN helpful_at INTEGER;";

// Runs the texts in order, stopping at the first failure.
template <std::size_t N>
StoreStatus exec_all(Connection& connection, const std::string_view (&texts)[N]) {
  for (auto text : texts) {
    if (auto ran = connection.exec(text); !ran) return ran;
  }
  return {};
}

}  // namespace

StoreStatus create_mail_work_tables(Connection& connection) {
  const std::string_view batches[] = {kMailThreadAndWorkTables, kOwnerStructureRuleTable, kOwnerStructureRuleIndexes,
                                      kMailAgentInterfaceTables, kMailCloudTables};
  return exec_all(connection, batches);
}

StoreStatus create_apple_mail_tables(Connection& connection) { return connection.exec(kAppleMailGapTables); }

StoreStatus rebuild_owner_structure_rule(Connection& connection) {
  const std::string_view batches[] = {kOwnerStructureRuleSetAside, kOwnerStructureRuleWideTable,
                                      kOwnerStructureRuleCopyBack, kOwnerStructureRuleIndexes};
  return exec_all(connection, batches);
}

// Not guarded: the build runs it once on a table that lacks the column.
StoreStatus add_received_answer_helpful_at(Connection& connection) {
  return connection.exec(kReceivedAnswerHelpfulAtColumn);
}

StoreStatus switch_hosted_task_routes(Connection& connection) {
  if (auto renamed = connection.exec(kHostedTaskRouteModelIds); !renamed) return renamed;
  if (auto rebuilt = replace_task_route_table(connection, kHostedTaskRouteTable); !rebuilt) return rebuilt;
  if (auto routes = ensure_local_task_routes(connection); !routes) return routes;
  return align_agent_turn_route(connection, 0);
}

StoreStatus create_source_import_job(Connection& connection) { return connection.exec(kSourceImportJobTable); }

StoreStatus retire_openrouter_routes(Connection& connection) {
  if (auto moved =
          connection.execute(kRetireOpenRouterRoutes, kLocalGenerativeModel, kLocalGenerativeModel, kOnDeviceModel);
      !moved) {
    return moved;
  }
  return connection.exec(kMailCloudTablesDrop);
}

StoreStatus run_mail_work_steps(Connection& connection) {
  StoreStatus (*const steps[])(Connection&) = {
      &create_mail_work_tables,        &create_apple_mail_tables,  &rebuild_owner_structure_rule,
      &add_received_answer_helpful_at, &switch_hosted_task_routes, &create_source_import_job,
      &retire_openrouter_routes,
  };
  for (auto step : steps) {
    if (auto ran = step(connection); !ran) return ran;
  }
  return {};
}

}  // namespace velk::graph::schema
