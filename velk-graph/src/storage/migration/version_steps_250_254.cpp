// The operations of the version steps 249→250 to 253→254: which batches run
// in which order, the pragma switch around the attribute rebuild, and the
// probe that lets the engine retirement skip tables already rebuilt.
#include "velk-graph/src/storage/migration/version_steps_250_254.h"

#include <array>

#include "velk-graph/src/storage/migration/agent_proposal_steps.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/migration/step_helpers.h"

namespace velk::graph::schema {

// Schema text: a file format; change only with a migration.
const std::string_view kFirstRevisionEligibilityCondition =
    "NEW.revision_no=1 AND NEW.id IS (SELECT current_revision_id FROM message WHERE id=NEW.message_id) AND "
    "(NEW.message_id<=COALESCE((SELECT json_extract(entry_json,'$.message_upper') FROM profile_decision_cache "
    "WHERE cache_key='context-memory-definition-eligibility:v1'),9223372036854775807))";

// One statement over two lines; the engine word must stand in single quotes
// in the stored text, so a column merely named after it does not count.
const std::string_view kRetiredEngineProbeSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1\n"
    "AND sql LIKE '%''openrouter''%')";

namespace {

struct RetiredEngineTable {
  std::string_view table;
  const std::string_view* rebuild;
};

// In this order: steps before their runs, runs before their threads.
constexpr std::array<RetiredEngineTable, 4> kRetiredEngineTables = {{
    {"agent_run_step", &kAgentRunStepRebuild},
    {"agent_run", &kAgentRunRebuild},
    {"agent_thread", &kAgentThreadRebuild},
    {"settings_task_route", &kTaskRouteRebuild},
}};

// Batches 5 to 11 of the context claim step, run in order.
constexpr std::array<const std::string_view*, 7> kContextClaimMiddleBatches = {
    &kContextClaimTablesBatch5, &kContextClaimTablesBatch6,  &kContextClaimTablesBatch7,
    &kContextClaimTablesBatch8, &kContextClaimTablesBatch9,  &kContextClaimTablesBatch10,
    &kContextClaimTablesBatch11,
};

}  // namespace

std::string intro_claim_commitment_text() {
  std::string text(kCommitmentAgentSourceTable);
  for (auto at = text.find(kCommitmentSourceKindsEnd); at != std::string::npos;
       at = text.find(kCommitmentSourceKindsEnd, at + kCommitmentIntroClaimSourceKindsEnd.size())) {
    text.replace(at, kCommitmentSourceKindsEnd.size(), kCommitmentIntroClaimSourceKindsEnd);
  }
  return text;
}

StoreStatus create_mail_cold_verdict_state(Connection& connection) {
  if (auto first = connection.exec(kMailColdVerdictStateBatch1); !first) return first;
  return connection.exec(kMailColdVerdictStateBatch2);
}

StoreStatus create_intelligence_analysis_cursor(Connection& connection) {
  if (auto cursor = connection.exec(kAnalysisCursorBatch); !cursor) return cursor;
  if (auto trigger = connection.exec(kFirstRevisionCurrentTrigger); !trigger) return trigger;
  return create_eligibility_trigger_pair(connection, "message_revision", "INSERT",
                                         kFirstRevisionEligibilityCondition);
}

StoreStatus create_identity_change_journal(Connection& connection) {
  return connection.exec(kIdentityChangeJournal);
}

StoreStatus retire_openrouter_engine(Connection& connection) {
  for (const auto& [table, rebuild] : kRetiredEngineTables) {
    auto names_engine = connection.query_bool(kRetiredEngineProbeSql, table);
    if (!names_engine) return fail(names_engine.error());
    if (!*names_engine) continue;
    if (auto rebuilt = connection.exec(*rebuild); !rebuilt) return rebuilt;
  }
  return {};
}

StoreStatus add_circle_goal_origin(Connection& connection) { return connection.exec(kCircleGoalOriginBatch); }

StoreStatus create_context_claim_tables(Connection& connection) {
  // The attribute table is renamed into place under the legacy rename rule,
  // so references that other objects hold to it are left as they are.
  auto widened = with_legacy_alter_table(connection, [&] {
    return rebuild_table_definition(connection, "identity_attribute_observation", kAttributeFieldListEnd,
                                    kAttributeFieldListWithBio);
  });
  if (!widened) return widened;

  if (auto indexes = connection.exec(kContextClaimTablesBatch1); !indexes) return indexes;
  if (auto set_aside = connection.exec(kContextClaimTablesBatch2); !set_aside) return set_aside;
  if (auto created = connection.exec(intro_claim_commitment_text()); !created) return created;
  if (auto copied = connection.exec(kContextClaimTablesBatch3); !copied) return copied;
  if (auto indexed = connection.exec(kContextClaimTablesBatch4); !indexed) return indexed;
  for (const std::string_view* batch : kContextClaimMiddleBatches) {
    if (auto ran = connection.exec(*batch); !ran) return ran;
  }

  if (auto triggers = create_agent_data_revision_triggers(connection); !triggers) return triggers;
  if (auto vectors = rebuild_profile_vector_table(connection, kStep254ProfileVectorFacets); !vectors) return vectors;
  if (auto routes = rebuild_task_route_table(connection, kStep254HostedTaskKinds); !routes) return routes;

  if (auto columns = connection.exec(kContextClaimTablesBatch12Columns); !columns) return columns;
  if (auto answers = connection.exec(kStageAnswerRewrite); !answers) return answers;
  if (auto pending = connection.exec(kPendingLocalRewrite); !pending) return pending;
  return connection.exec(kContextClaimTablesBatch13);
}

StoreStatus step_to_250(Connection& connection) { return create_mail_cold_verdict_state(connection); }

StoreStatus step_to_251(Connection& connection) {
  if (auto cursor = create_intelligence_analysis_cursor(connection); !cursor) return cursor;
  return create_identity_change_journal(connection);
}

StoreStatus step_to_252(Connection& connection) { return retire_openrouter_engine(connection); }

StoreStatus step_to_253(Connection& connection) { return add_circle_goal_origin(connection); }

StoreStatus step_to_254(Connection& connection) { return create_context_claim_tables(connection); }

}  // namespace velk::graph::schema
