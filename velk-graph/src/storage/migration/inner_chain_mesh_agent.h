#pragma once
// Members of the creation inner chain for the peer network (mesh) and circle
// tables, the agent engine lists, person importance, commitments, classifier
// and assessment records, the connection map and analytics projections,
// search coverage, context units and relationship threads.
//
// Every member runs on a fresh database inside the caller's creation
// transaction (foreign keys off), creates each object only if absent and does
// nothing when its work is already done, so running it twice changes nothing.
// None begins, commits or rolls back; the first failing statement stops the
// member with the engine's store error ("busy" for a busy snapshot, else
// "database_error"). The members that only confirm what earlier creation
// steps built (positions 6, 21, 22) report a table found in another form as
// "schema_error": they have no upgrade path to bring it into form.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema texts ----

extern const std::string_view kCircleInviteTables;
extern const std::string_view kMeshCoverageSharingTables;
// The event table with its community columns; plain CREATE, run inside its rebuild.
extern const std::string_view kMeshProjectionEventCommunityTable;
extern const std::string_view kMeshProjectionEventsScopeIndex;
// The coverage sharing switch keyed by scope; plain CREATE, run inside its rebuild.
extern const std::string_view kMeshCoverageSharingScopedTable;
extern const std::string_view kMeshProjectionConnectionScopeIndex;
extern const std::string_view kCommunityTables;
extern const std::string_view kOwnerVerdictEventTables;
extern const std::string_view kPersonImportanceTables;
extern const std::string_view kCommitmentTables;
extern const std::string_view kMailEvidenceAssessmentTables;
extern const std::string_view kGoalClassifierTables;
extern const std::string_view kClassifierCheckTables;
extern const std::string_view kConnectionMapProjectionTables;
extern const std::string_view kAnalyticsActivitySlotTables;
extern const std::string_view kMeshSearchCoverageTables;
extern const std::string_view kMeshSearchCoverageSeedRow;
extern const std::string_view kContextUnitTables;
extern const std::string_view kMessageProfileUnitStaleTrigger;
extern const std::string_view kRelationshipThreadTables;

// Columns and rebuild statements of the community scope (position 26).
extern const std::string_view kMeshProjectionConnectionScopeColumn;
extern const std::string_view kMeshProjectionConnectionCommunityColumn;
extern const std::string_view kMeshProjectionConnectionScopeBackfill;
extern const std::string_view kMeshRequestCommunityColumn;
extern const std::string_view kMeshProjectionEventSetAside;
extern const std::string_view kMeshProjectionEventRowCopy;
extern const std::string_view kMeshProjectionEventPayloadBackfill;
extern const std::string_view kMeshCoverageSharingSetAside;
extern const std::string_view kMeshCoverageSharingRowCopy;

// One share flag of the agent access consent and the statement that adds it.
struct ConsentShareColumn {
  std::string_view name;
  std::string_view add_column;
};
// In the order they are added.
extern const ConsentShareColumn kAgentConsentShareColumns[4];

// ---- members, by inner-chain position ----

// 6: circle invite bindings, peer-person links and hint state; checks that
// the mesh inbox has its analysis columns and the projection events their
// kind check, then creates the pending-analysis index of the inbox.
StoreStatus create_circle_invite_tables(Connection& connection);
// 21: checks that mesh requests carry their wire question id.
StoreStatus check_mesh_request_question_id(Connection& connection);
// 22: checks that the agent thread, run and step tables and the task routes
// list the hosted engine ('velk_cloud').
StoreStatus check_agent_engine_lists(Connection& connection);
// 23: coverage sharing switch, sent and received coverage summaries.
StoreStatus create_mesh_coverage_tables(Connection& connection);
// 24: lets person channel aggregates use the mail thread channel (with
// legacy_alter_table on, restored on every path).
StoreStatus widen_person_channel_kinds(Connection& connection);
// 26: community scope of projected connections, requests, projection events
// and coverage sharing; the community tables. Rows already stored are kept
// (personal scope, no community); the two table rebuilds run with
// legacy_alter_table on, restored on every path.
StoreStatus add_mesh_community_scope(Connection& connection);
// 27: the owner's verdict events.
StoreStatus create_owner_verdict_events(Connection& connection);
// 28: the four share flags of the agent access consent (off by default).
StoreStatus add_agent_consent_share_flags(Connection& connection);
// 29: person importance, its dirty queue and state, and the marking triggers.
StoreStatus create_person_importance_tables(Connection& connection);
// 30: commitments and the owner's decisions on them.
StoreStatus create_commitment_tables(Connection& connection);
// 31: mail evidence assessments.
StoreStatus create_mail_evidence_assessments(Connection& connection);
// 32: goal classifier requests and assessments.
StoreStatus create_goal_classifier_requests(Connection& connection);
// 33: classifier check requests and results.
StoreStatus create_classifier_checks(Connection& connection);
// 34: connection map projection state and route candidates.
StoreStatus create_connection_map_projection_state(Connection& connection);
// 35: analytics activity slots and their state.
StoreStatus create_analytics_activity_slots(Connection& connection);
// 36: mesh search coverage with its seeded state row and revision triggers.
StoreStatus create_mesh_search_coverage(Connection& connection);
// 37: context units, their members and the staleness triggers.
StoreStatus create_context_units(Connection& connection);
// 38: a unit turning stale marks the message profiles built on it dirty.
StoreStatus create_message_profile_unit_stale_trigger(Connection& connection);
// 39: relationship threads and episodes.
StoreStatus create_relationship_threads(Connection& connection);

}  // namespace velk::graph::schema
