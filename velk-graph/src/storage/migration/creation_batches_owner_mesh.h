#pragma once
// Creation batches for the owner card, person facts and profiles, the
// workspace agent state, the peer-network (mesh) tables, message profiles,
// relationship briefs and message affect, and the default settings rows.
// Schema creation runs them between other steps, each group at its own place;
// every function runs inside the caller's transaction with foreign keys off.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// Live speed levels and pace statistics.
extern const std::string_view kLiveSpeedAndPaceTables;
// Owner card and identifiers, fact extraction runs, person facts with
// evidence, person profiles with features, vectors, evidence chunks, dirty marks.
extern const std::string_view kOwnerCardFactAndProfileTables;
// Indexes on foreign-key columns across the schema.
extern const std::string_view kForeignKeyColumnIndexes;
// Model assessments of merge candidates.
extern const std::string_view kMergeCandidateAssessmentTable;
// Workspace agent state with its data-revision triggers, agent access consent,
// and their 'default' rows.
extern const std::string_view kWorkspaceAgentStateAndConsent;

// Mesh requests, outbox and inbox, replies, keys, sync state, control
// messages and namespace cleanup.
extern const std::string_view kMeshRequestMessageAndKeyTables;

// Mesh projection events, pins, connections, snapshots, tickets, known outgoing.
extern const std::string_view kMeshProjectionTables;
// Person message profiles with their dirty queue and its triggers.
extern const std::string_view kPersonMessageProfileTables;
// Relationship briefs.
extern const std::string_view kRelationshipBriefTable;
// Message affect analysis, contexts, affects and topics.
extern const std::string_view kMessageAffectTables;

// Mesh search profile state, its 'default' row and its change triggers.
extern const std::string_view kMeshSearchProfileState;

// Default rows of the AI budget policy and the workspace preferences.
extern const std::string_view kDefaultBudgetAndPreferenceRows;
// The six default task routes; ?1 is the local embedding model.
extern const std::string_view kDefaultTaskRouteRows;
// Default row of the agent access policy.
extern const std::string_view kDefaultAgentAccessPolicyRow;
// Default row of the identity resolution state.
extern const std::string_view kDefaultIdentityResolutionStateRow;
// Default row of the source change state.
extern const std::string_view kDefaultSourceChangeStateRow;

// Live speed and pace; owner card, facts and profiles; foreign-key indexes;
// merge candidate assessments; workspace agent state and access consent.
StoreStatus run_owner_and_agent_state_batches(Connection& connection);
// Mesh request, message and key tables.
StoreStatus run_mesh_message_and_key_batch(Connection& connection);
// Mesh projection; person message profiles; relationship briefs; message affect.
StoreStatus run_mesh_projection_and_message_profile_batches(Connection& connection);
// Mesh search profile state.
StoreStatus run_mesh_search_profile_batch(Connection& connection);
// Default rows: AI budget policy, workspace preferences, six task routes,
// agent access policy, identity resolution state, source change state.
// Plain INSERTs: creation runs on an empty database.
StoreStatus run_default_settings_rows(Connection& connection);

}  // namespace velk::graph::schema
