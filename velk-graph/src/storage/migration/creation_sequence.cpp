#include "velk-graph/src/storage/migration/creation_sequence.h"

#include <array>
#include <string>

#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/agent_proposal_steps.h"
#include "velk-graph/src/storage/migration/backup_touch_steps.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/migration/circle_steps.h"
#include "velk-graph/src/storage/migration/contact_projection_membership.h"
#include "velk-graph/src/storage/migration/context_memory_tables.h"
#include "velk-graph/src/storage/migration/context_memory_triggers.h"
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"
#include "velk-graph/src/storage/migration/ensure_apple_sources.h"
#include "velk-graph/src/storage/migration/ensure_owner_gmail.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/gmail_claim_steps.h"
#include "velk-graph/src/storage/migration/goal_steps.h"
#include "velk-graph/src/storage/migration/late_steps.h"
#include "velk-graph/src/storage/migration/mail_work_steps.h"
#include "velk-graph/src/storage/migration/task_queue_steps.h"
#include "velk-graph/src/storage/migration/version_steps_250_254.h"
#include "velk-graph/src/storage/migration/version_steps_255_269.h"
#include "velk-graph/src/storage/migration/version_steps_271_272.h"
#include "velk-graph/src/storage/migration/creation_batches_backup.h"
#include "velk-graph/src/storage/migration/creation_batches_intelligence.h"
#include "velk-graph/src/storage/migration/creation_batches_owner_mesh.h"
#include "velk-graph/src/storage/migration/creation_batches_sources.h"

namespace velk::graph {

StoreError piece_not_built(std::string_view name) {
  return StoreError::with_detail(StoreErrorKind::schema_error, "SchemaPieceNotBuilt",
                                 "schema piece not built yet: " + std::string(name));
}

namespace {

// A piece that does not depend on the target version.
template <StoreStatus (*Run)(Connection&)>
StoreStatus piece(Connection& connection, std::int64_t) {
  return Run(connection);
}

// An ensure member that never reports a change.
template <StoreStatus (*Run)(Connection&)>
StoreResult<bool> quiet_member(Connection& connection) {
  if (auto s = Run(connection); !s) return fail(s.error());
  return false;
}

StoreStatus align_agent_turn_route_at_open(Connection& connection) {
  return schema::align_agent_turn_route(connection, 0);
}

StoreStatus llm_task_queue_and_person_facts(Connection& connection, std::int64_t) {
  if (auto s = schema::create_llm_task_tables(connection); !s) return s;
  return schema::relax_person_fact_origin_check(connection);
}

// Names of the slots, as failures and logs report them.
constexpr char kSourceBatches[] = "source, contact projection, Gmail, vCard, WhatsApp and archive batches";
constexpr char kIntelligenceFirst[] = "intelligence context, jobs, dirty queue and memory batches";
constexpr char kContextMemory[] = "context memory tables";
constexpr char kIntelligenceSecond[] = "observed edges, strategy decisions, Gmail embeddings and claim reviews";
constexpr char kClaimCorrections[] = "claim correction events";
constexpr char kOwnerAgentState[] = "live pace, owner card, person facts, merge assessments and agent state batches";
constexpr char kCommitmentDecisions[] = "commitment owner decisions";
constexpr char kMeshTables[] = "mesh request, message and key tables";
constexpr char kMeshReplyIntents[] = "mesh reply intents";
constexpr char kMeshProjection[] = "mesh projection, message profiles, briefs and affect batches";
constexpr char kTaskQueueFacts[] = "LLM task queue and person facts";
constexpr char kMeshSearchProfile[] = "mesh search profile state";
constexpr char kAccountObservations[] = "account observations";
constexpr char kDefaultRows[] = "default rows";
constexpr char kMessageSearchMap[] = "message search map";
constexpr char kBackupIdentity[] = "backup workspace identity";
constexpr char kBackupBatches[] = "backup import batches";
constexpr char kBackupSteps[] = "import lineage, payloads, touch events and the inner chain";
constexpr char kMailWorkSteps[] = "mail threads, Apple mail gaps, helpful answers and source import jobs";
constexpr char kAgentProposals[] = "agent proposals and commitments";
constexpr char kContextMemoryObjects[] = "context memory objects and catalog";
constexpr char kOwnerRevisionTriggers[] = "owner revision triggers";
constexpr char kCircleStep232[] = "circle step 232";
constexpr char kCircleStep233[] = "circle step 233";
constexpr char kCircleStep234[] = "circle step 234";
constexpr char kCircleStep235[] = "circle step 235";
constexpr char kGoalSequences[] = "goal sequences";
constexpr char kDeletedOwnerAccount[] = "deleted owner account";
constexpr char kLateSteps[] = "mail agent gate, goal understanding, send intents, provider observations";
constexpr char kProjectionCounts[] = "contact projection counts and the address-book company index";
constexpr char kStep250[] = "step 250";
constexpr char kProjectionGeneration[] = "contact projection generation";
constexpr char kStep251[] = "steps 251";
constexpr char kStep252[] = "step 252";
constexpr char kStep253[] = "step 253";
constexpr char kStep254[] = "step 254";
constexpr char kV2RoutesAtCreation[] = "version-2 context and mail task routes";
constexpr char kStep255[] = "step 255";
constexpr char kStep256[] = "step 256";
constexpr char kStep257[] = "step 257";
constexpr char kStep258[] = "step 258";
constexpr char kStep259[] = "step 259";
constexpr char kStep260[] = "step 260";
constexpr char kStep261[] = "step 261";
constexpr char kStep262[] = "step 262 and the resolver version";
constexpr char kStep263[] = "step 263";
constexpr char kStep264[] = "step 264";
constexpr char kStep265[] = "step 265";
constexpr char kStep266[] = "step 266";
constexpr char kStep267[] = "step 267";
constexpr char kStep268[] = "step 268";
constexpr char kStep269[] = "step 269";
constexpr char kStep271[] = "step 271";
constexpr char kStep272[] = "step 272";

constexpr std::int64_t kAlways = 0;

const std::array kPieces = {
    CreationPiece{kAlways, "base schema text", &piece<schema::run_base_schema>},
    CreationPiece{kAlways, kSourceBatches, &piece<schema::run_source_creation_batches>},
    CreationPiece{kAlways, kIntelligenceFirst, &piece<schema::run_intelligence_batches_first>},
    CreationPiece{kAlways, kContextMemory, &piece<schema::create_context_memory_tables>},
    CreationPiece{kAlways, kIntelligenceSecond, &piece<schema::run_intelligence_batches_second>},
    CreationPiece{kAlways, kClaimCorrections, &piece<schema::create_gmail_claim_tables>},
    CreationPiece{kAlways, kOwnerAgentState, &piece<schema::run_owner_and_agent_state_batches>},
    CreationPiece{kAlways, kCommitmentDecisions, &piece<schema::ensure_agent_data_revision_triggers>},
    CreationPiece{kAlways, kMeshTables, &piece<schema::run_mesh_message_and_key_batch>},
    CreationPiece{kAlways, kMeshReplyIntents, &piece<schema::ensure_reply_intent_answer_column>},
    CreationPiece{kAlways, kMeshProjection, &piece<schema::run_mesh_projection_and_message_profile_batches>},
    CreationPiece{kAlways, kTaskQueueFacts, &llm_task_queue_and_person_facts},
    CreationPiece{kAlways, kMeshSearchProfile, &piece<schema::run_mesh_search_profile_batch>},
    CreationPiece{kAlways, kAccountObservations, &piece<schema::widen_account_observation_fields>},
    CreationPiece{kAlways, kDefaultRows, &piece<schema::run_default_settings_rows>},
    CreationPiece{kAlways, kMessageSearchMap, &piece<schema::create_message_search_map>},
    CreationPiece{kAlways, kBackupIdentity, &piece<schema::create_backup_workspace_identity>},
    CreationPiece{kAlways, kBackupBatches, &piece<schema::run_backup_import_batches>},
    CreationPiece{kAlways, kBackupSteps, &piece<schema::run_backup_and_touch_steps>},
    CreationPiece{kAlways, kMailWorkSteps, &piece<schema::run_mail_work_steps>},
    CreationPiece{kAlways, kAgentProposals, &piece<schema::run_agent_proposal_steps>},
    CreationPiece{kAlways, kContextMemoryObjects, &piece<schema::create_context_memory_catalog>},
    CreationPiece{kAlways, kOwnerRevisionTriggers, &piece<schema::ensure_owner_revision_triggers>},
    CreationPiece{kAlways, kCommitmentDecisions, &piece<schema::ensure_agent_data_revision_triggers>},  // again; idempotent
    CreationPiece{232, kCircleStep232, &piece<schema::step_to_232>},
    CreationPiece{233, kCircleStep233, &piece<schema::step_to_233>},
    CreationPiece{234, kCircleStep234, &piece<schema::step_to_234>},
    CreationPiece{235, kCircleStep235, &piece<schema::step_to_235>},
    CreationPiece{236, kGoalSequences, &piece<schema::step_to_236>},
    CreationPiece{239, kDeletedOwnerAccount, &piece<schema::run_deleted_owner_account_batch>},
    CreationPiece{kAlways, kLateSteps, &piece<schema::run_late_steps>},
    CreationPiece{250, kProjectionCounts, &piece<schema::run_contact_projection_count_batches>},
    CreationPiece{250, kStep250, &piece<schema::step_to_250>},
    CreationPiece{251, kProjectionGeneration, &piece<schema::run_contact_projection_generation_batch>},
    CreationPiece{251, kStep251, &piece<schema::step_to_251>},
    CreationPiece{252, kStep252, &piece<schema::step_to_252>},
    CreationPiece{253, kStep253, &piece<schema::step_to_253>},
    CreationPiece{254, kStep254, &piece<schema::step_to_254>},
    CreationPiece{254, kV2RoutesAtCreation, &piece<schema::ensure_context_v2_task_routes>},
    CreationPiece{255, kStep255, &piece<schema::step_to_255>},
    CreationPiece{256, kStep256, &piece<schema::step_to_256>},
    CreationPiece{257, kStep257, &piece<schema::step_to_257>},
    CreationPiece{258, kStep258, &piece<schema::step_to_258>},
    CreationPiece{259, kStep259, &piece<schema::step_to_259>},
    CreationPiece{260, kStep260, &piece<schema::step_to_260>},
    CreationPiece{261, kStep261, &piece<schema::step_to_261>},
    CreationPiece{262, kStep262, &piece<schema::step_to_262>},
    CreationPiece{263, kStep263, &piece<schema::step_to_263>},
    CreationPiece{264, kStep264, &piece<schema::step_to_264>},
    CreationPiece{265, kStep265, &piece<schema::step_to_265>},
    CreationPiece{266, kStep266, &piece<schema::step_to_266>},
    CreationPiece{267, kStep267, &piece<schema::step_to_267>},
    CreationPiece{268, kStep268, &piece<schema::step_to_268>},
    CreationPiece{269, kStep269, &piece<schema::step_to_269>},
    CreationPiece{271, kStep271, &piece<schema::step_to_271>},
    CreationPiece{272, kStep272, &piece<schema::step_to_272>},
};

constexpr char kHostedAnalysis[] = "hosted analysis runs and the task-run table";
constexpr char kTaskKinds[] = "AI task kinds, budget policies and execution digests";
constexpr char kLocalRoutes[] = "default task routes for local tasks";
constexpr char kV2Routes[] = "default routes for the version-2 context and mail tasks";
constexpr char kCircleRoutes[] = "default routes and policies of the circle model tasks";
constexpr char kHarness[] = "harness provider state, subscription index and the span cache";
constexpr char kAgentThreads[] = "agent threads and the agent route";
constexpr char kAppleSources[] = "Apple source tables";
constexpr char kIdentityPolicy[] = "identity resolution policy and the backup history codec";
constexpr char kMachineProjection[] = "machine contact projection tables";
constexpr char kAppleCalls[] = "Apple call source and the all-calls view";
constexpr char kAppleChats[] = "Apple chat, group member and reaction tables";
constexpr char kAppleCalendar[] = "Apple calendar source";
constexpr char kProjectionMembership[] = "contact projection membership revision";
constexpr char kOwnerAffiliation[] = "owner affiliation and labeling tables";
constexpr char kPlaceIndex[] = "place index, connection map positions and map-sharing consent";
constexpr char kGmailClassification[] = "Gmail classification tables and mail header columns";
constexpr char kAgentTurnRoute[] = "agent_turn route alignment";

const std::array kMembers = {
    EnsureMember{kHostedAnalysis, true, &schema::ensure_hosted_analysis_tables},
    EnsureMember{kTaskKinds, false, &quiet_member<schema::ensure_ai_execution_schema>},
    EnsureMember{kLocalRoutes, false, &quiet_member<schema::ensure_local_task_routes>},
    EnsureMember{kV2Routes, false, &quiet_member<schema::ensure_context_v2_task_routes>},
    EnsureMember{kCircleRoutes, false, &quiet_member<schema::ensure_circle_task_routes>},
    EnsureMember{kHarness, true, &schema::ensure_harness_provider_tables},
    EnsureMember{kAgentThreads, false, &quiet_member<schema::ensure_agent_threads>},
    EnsureMember{kAppleSources, true, &schema::ensure_apple_source_tables},
    EnsureMember{kIdentityPolicy, false, &quiet_member<schema::ensure_backup_history_codec>},
    EnsureMember{kMachineProjection, false, &quiet_member<schema::ensure_contact_projection_tables>},
    EnsureMember{kAppleCalls, true, &schema::ensure_apple_call_source},
    EnsureMember{kAppleChats, true, &schema::ensure_apple_chat_tables},
    EnsureMember{kAppleCalendar, true, &schema::ensure_apple_calendar_source},
    EnsureMember{kProjectionMembership, false, &quiet_member<schema::ensure_contact_projection_membership>},
    EnsureMember{kOwnerAffiliation, true, &schema::ensure_owner_affiliation_tables},
    EnsureMember{kPlaceIndex, false, &quiet_member<schema::ensure_connection_map_tables>},
    EnsureMember{kGmailClassification, true, &schema::ensure_gmail_classification},
    EnsureMember{kAgentTurnRoute, false, &quiet_member<align_agent_turn_route_at_open>},
};

}  // namespace

std::span<const CreationPiece> creation_pieces() { return kPieces; }
std::span<const EnsureMember> ensure_members() { return kMembers; }

}  // namespace velk::graph
