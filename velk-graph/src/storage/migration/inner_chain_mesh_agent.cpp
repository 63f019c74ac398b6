#include "velk-graph/src/storage/migration/inner_chain_mesh_agent.h"

#include <string>

#include "velk-graph/src/storage/migration/schema_checks.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/migration/step_helpers.h"

namespace velk::graph::schema {
namespace {

// These members run only on a database that the creation chain is building:
// the tables they look at were created earlier in the same chain. A table
// that is not in that form means the chain ran out of order; there is no
// upgrade path here to bring it into form, so the build stops.
StoreError not_as_created(std::string_view table, std::string_view expected) {
  return StoreError::with_detail(StoreErrorKind::schema_error, "CreationTableNotCurrent",
                                 std::string(table) + " is not in its creation form: expected " +
                                     std::string(expected));
}

StoreStatus require_column(Connection& connection, std::string_view table, std::string_view column) {
  auto present = table_has_column(connection, table, column);
  if (!present) return fail(present.error());
  if (!*present) return fail(not_as_created(table, "column " + std::string(column)));
  return {};
}

StoreResult<bool> table_text_contains(Connection& connection, std::string_view table, std::string_view fragment) {
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 AND instr(sql, ?2) > 0)", table,
      fragment);
}

// Step 1 of the community scope: connections gain their scope, and stored
// snapshots that predate it are marked personal.
StoreStatus add_connection_scope(Connection& connection) {
  auto has_scope = table_has_column(connection, "mesh_projection_connection", "scope");
  if (!has_scope) return fail(has_scope.error());
  if (*has_scope) return {};
  if (auto s = connection.exec(kMeshProjectionConnectionScopeColumn); !s) return s;
  if (auto s = connection.exec(kMeshProjectionConnectionCommunityColumn); !s) return s;
  return connection.exec(kMeshProjectionConnectionScopeBackfill);
}

StoreStatus add_request_community(Connection& connection) {
  auto has_column = table_has_column(connection, "mesh_request", "community_id");
  if (!has_column) return fail(has_column.error());
  if (*has_column) return {};
  return connection.exec(kMeshRequestCommunityColumn);
}

// Step 4: the event table gains its community columns through a rebuild;
// the nine old columns are copied by name, the new ones stay NULL.
StoreStatus rebuild_projection_events(Connection& connection) {
  auto current = table_text_contains(connection, "mesh_projection_event", "'community_changed'");
  if (!current) return fail(current.error());
  if (*current) return {};
  if (auto s = connection.exec(kMeshProjectionEventSetAside); !s) return s;
  if (auto s = connection.exec(kMeshProjectionEventCommunityTable); !s) return s;
  if (auto s = connection.exec(kMeshProjectionEventRowCopy); !s) return s;
  if (auto s = connection.exec(kMeshProjectionEventsScopeIndex); !s) return s;
  return connection.exec(kMeshProjectionEventPayloadBackfill);
}

// Step 5: coverage sharing becomes one row per scope; existing rows are the
// personal scope.
StoreStatus rebuild_coverage_sharing(Connection& connection) {
  auto scoped = table_has_column(connection, "mesh_coverage_sharing", "scope_key");
  if (!scoped) return fail(scoped.error());
  if (*scoped) return {};
  if (auto s = connection.exec(kMeshCoverageSharingSetAside); !s) return s;
  if (auto s = connection.exec(kMeshCoverageSharingScopedTable); !s) return s;
  return connection.exec(kMeshCoverageSharingRowCopy);
}

}  // namespace

StoreStatus create_circle_invite_tables(Connection& connection) {
  if (auto s = connection.exec(kCircleInviteTables); !s) return s;
  if (auto s = require_column(connection, "mesh_incoming", "analysis_state"); !s) return s;
  auto checked = table_text_contains(connection, "mesh_projection_event", "CHECK(event_kind");
  if (!checked) return fail(checked.error());
  if (!*checked) return fail(not_as_created("mesh_projection_event", "its event kind check"));
  return ensure_mesh_incoming_analysis_index(connection);
}

StoreStatus check_mesh_request_question_id(Connection& connection) {
  return require_column(connection, "mesh_request", "wire_question_id");
}

StoreStatus check_agent_engine_lists(Connection& connection) {
  for (std::string_view table : {"agent_thread", "agent_run", "agent_run_step", "settings_task_route"}) {
    auto text = read_table_sql(connection, table);
    if (!text) return fail(text.error());
    if (!*text) return fail(not_as_created(table, "the table"));
    if ((*text)->find("'velk_cloud'") == std::string::npos) {
      return fail(not_as_created(table, "the hosted engine in its engine list"));
    }
  }
  return {};
}

StoreStatus create_mesh_coverage_tables(Connection& connection) { return connection.exec(kMeshCoverageSharingTables); }

StoreStatus widen_person_channel_kinds(Connection& connection) {
  // Other tables reference person_channel_aggregate by name; the rebuild's
  // rename must leave those references as they are.
  return with_legacy_alter_table(connection, [&] {
    return rebuild_table_definition(connection, "person_channel_aggregate", "'calendar_meeting','calendar_group'",
                                    "'calendar_meeting','calendar_group','gmail_thread'");
  });
}

StoreStatus add_mesh_community_scope(Connection& connection) {
  if (auto s = add_connection_scope(connection); !s) return s;
  if (auto s = connection.exec(kMeshProjectionConnectionScopeIndex); !s) return s;
  if (auto s = add_request_community(connection); !s) return s;
  // The two rebuilds rename a table aside and create it again under its own
  // name, so references held elsewhere must keep pointing at that name.
  auto rebuilt = with_legacy_alter_table(connection, [&]() -> StoreStatus {
    if (auto s = rebuild_projection_events(connection); !s) return s;
    return rebuild_coverage_sharing(connection);
  });
  if (!rebuilt) return rebuilt;
  return connection.exec(kCommunityTables);
}

StoreStatus create_owner_verdict_events(Connection& connection) { return connection.exec(kOwnerVerdictEventTables); }

StoreStatus add_agent_consent_share_flags(Connection& connection) {
  for (const auto& column : kAgentConsentShareColumns) {
    auto present = table_has_column(connection, "agent_access_consent", column.name);
    if (!present) return fail(present.error());
    if (*present) continue;
    if (auto s = connection.exec(column.add_column); !s) return s;
  }
  return {};
}

StoreStatus create_person_importance_tables(Connection& connection) {
  return connection.exec(kPersonImportanceTables);
}

StoreStatus create_commitment_tables(Connection& connection) { return connection.exec(kCommitmentTables); }

StoreStatus create_mail_evidence_assessments(Connection& connection) {
  return connection.exec(kMailEvidenceAssessmentTables);
}

StoreStatus create_goal_classifier_requests(Connection& connection) {
  return connection.exec(kGoalClassifierTables);
}

StoreStatus create_classifier_checks(Connection& connection) { return connection.exec(kClassifierCheckTables); }

StoreStatus create_connection_map_projection_state(Connection& connection) {
  return connection.exec(kConnectionMapProjectionTables);
}

StoreStatus create_analytics_activity_slots(Connection& connection) {
  return connection.exec(kAnalyticsActivitySlotTables);
}

StoreStatus create_mesh_search_coverage(Connection& connection) {
  if (auto s = connection.exec(kMeshSearchCoverageTables); !s) return s;
  return connection.exec(kMeshSearchCoverageSeedRow);
}

StoreStatus create_context_units(Connection& connection) { return connection.exec(kContextUnitTables); }

StoreStatus create_message_profile_unit_stale_trigger(Connection& connection) {
  return connection.exec(kMessageProfileUnitStaleTrigger);
}

StoreStatus create_relationship_threads(Connection& connection) {
  return connection.exec(kRelationshipThreadTables);
}

}  // namespace velk::graph::schema
