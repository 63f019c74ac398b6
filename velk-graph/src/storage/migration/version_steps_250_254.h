#pragma once
// The version steps 249→250 to 253→254 of the workspace schema. Each runs
// when a schema is built at a version that reaches it, and the steps to 252,
// 253 and 254 also run on existing files through the upgrade ladder, so they
// work on tables that hold rows. They run inside the caller's transaction
// with foreign keys off and never begin, commit or roll back; each stops at
// its first failing statement (the caller rolls back). An engine failure is
// "busy" (extended code 517) or "database_error".
//
// Only the step to 252 may run twice: a table whose stored definition no
// longer names the retired engine is left alone. The others create tables
// and add columns unguarded, so they run exactly once per file.
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

// 249→250.
extern const std::string_view kMailColdVerdictStateBatch1;
extern const std::string_view kMailColdVerdictStateBatch2;

// 250→251.
extern const std::string_view kAnalysisCursorBatch;
extern const std::string_view kFirstRevisionCurrentTrigger;
// When a new first revision is already its message's current revision and
// the message lies within the eligibility snapshot; the condition of the
// definition-eligibility pair on `message_revision` inserts.
extern const std::string_view kFirstRevisionEligibilityCondition;
extern const std::string_view kIdentityChangeJournal;

// 251→252: whether the stored definition of table ?1 still names the
// retired engine, and the rebuild batch of each table that may.
extern const std::string_view kRetiredEngineProbeSql;
extern const std::string_view kAgentRunStepRebuild;
extern const std::string_view kAgentRunRebuild;
extern const std::string_view kAgentThreadRebuild;
extern const std::string_view kTaskRouteRebuild;

// 252→253.
extern const std::string_view kCircleGoalOriginBatch;

// 253→254. The end of the observed attribute field list, before and after
// "bio" joins it, and the end of the commitment source kinds with intro
// claims.
inline constexpr std::string_view kAttributeFieldListEnd = "'group_label','is_company'";
inline constexpr std::string_view kAttributeFieldListWithBio = "'group_label','is_company','bio'";
inline constexpr std::string_view kCommitmentIntroClaimSourceKindsEnd =
    "'w1_open_loop','agent','context_memory','intro_claim')";
extern const std::string_view kContextClaimTablesBatch1;
extern const std::string_view kContextClaimTablesBatch2;
extern const std::string_view kContextClaimTablesBatch3;
extern const std::string_view kContextClaimTablesBatch4;
extern const std::string_view kContextClaimTablesBatch5;
extern const std::string_view kContextClaimTablesBatch6;
extern const std::string_view kContextClaimTablesBatch7;
extern const std::string_view kContextClaimTablesBatch8;
extern const std::string_view kContextClaimTablesBatch9;
extern const std::string_view kContextClaimTablesBatch10;
extern const std::string_view kContextClaimTablesBatch11;
extern const std::string_view kContextClaimTablesBatch12Columns;
// The rewrites of stored version-2 stage results that end batch 12: stage
// answers first, then the pending local keys (which read the answers).
extern const std::string_view kStageAnswerRewrite;
extern const std::string_view kPendingLocalRewrite;
extern const std::string_view kContextClaimTablesBatch13;

// The definition of `commitment` as agent proposals give it, accepting the
// source kinds "context_memory" and "intro_claim" too.
std::string intro_claim_commitment_text();

// ---- operations ----

// The verified flag of cold-mail candidates and the cold-mail verdict marker
// with its invalidation triggers.
StoreStatus create_mail_cold_verdict_state(Connection& connection);
// The message high-water mark (the largest message id, 0 for none), the
// dirty-marking triggers that respect it, the first-revision trigger and the
// definition-eligibility pair of inserted first revisions.
StoreStatus create_intelligence_analysis_cursor(Connection& connection);
// The identity change watch and journal with their 39 triggers.
StoreStatus create_identity_change_journal(Connection& connection);
// Rebuilds `agent_run_step`, `agent_run`, `agent_thread` and
// `settings_task_route`, each only while its stored definition names the
// retired engine; stored executions on it become "legacy_cloud". A thread
// override or route still on the retired engine fails the copy.
StoreStatus retire_openrouter_engine(Connection& connection);
// Goal origin and outcome of circle task sides and the composer indexes.
StoreStatus add_circle_goal_origin(Connection& connection);
// The profile "bio" field, intro-claim commitments, agent knowledge
// categories, band consent, owner launch limits, the context claim tables,
// their agent data revision triggers, the widened profile vector facets and
// hosted task kinds, and the rewrite of stored version-2 stage answers.
StoreStatus create_context_claim_tables(Connection& connection);

// ---- version steps ----

StoreStatus step_to_250(Connection& connection);
// Both operations of version 251, in order.
StoreStatus step_to_251(Connection& connection);
StoreStatus step_to_252(Connection& connection);
StoreStatus step_to_253(Connection& connection);
// In a build, the version-2 context and mail task routes follow this step as
// a piece of their own.
StoreStatus step_to_254(Connection& connection);

}  // namespace velk::graph::schema
