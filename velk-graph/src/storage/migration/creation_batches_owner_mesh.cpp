#include "velk-graph/src/storage/migration/creation_batches_owner_mesh.h"

#include <initializer_list>

#include "velk-graph/src/storage/migration/default_models.h"

namespace velk::graph::schema {
namespace {

// Runs the texts in order; the first failure stops the run.
StoreStatus run_texts(Connection& connection, std::initializer_list<std::string_view> texts) {
  for (auto text : texts) {
    if (auto status = connection.exec(text); !status) return status;
  }
  return {};
}

}  // namespace

StoreStatus run_owner_and_agent_state_batches(Connection& connection) {
  return run_texts(connection, {kLiveSpeedAndPaceTables, kOwnerCardFactAndProfileTables, kForeignKeyColumnIndexes,
                                kMergeCandidateAssessmentTable, kWorkspaceAgentStateAndConsent});
}

StoreStatus run_mesh_message_and_key_batch(Connection& connection) {
  return run_texts(connection, {kMeshRequestMessageAndKeyTables});
}

StoreStatus run_mesh_projection_and_message_profile_batches(Connection& connection) {
  return run_texts(connection,
                   {kMeshProjectionTables, kPersonMessageProfileTables, kRelationshipBriefTable, kMessageAffectTables});
}

StoreStatus run_mesh_search_profile_batch(Connection& connection) {
  return run_texts(connection, {kMeshSearchProfileState});
}

StoreStatus run_default_settings_rows(Connection& connection) {
  if (auto status = connection.exec(kDefaultBudgetAndPreferenceRows); !status) return status;
  // The model identifier is bound, so it lives only in default_models.h.
  if (auto status = connection.execute(kDefaultTaskRouteRows, kLocalEmbeddingModel); !status) return status;
  return run_texts(connection,
                   {kDefaultAgentAccessPolicyRow, kDefaultIdentityResolutionStateRow, kDefaultSourceChangeStateRow});
}

}  // namespace velk::graph::schema
