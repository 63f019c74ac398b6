#pragma once
// Schema steps of the mail claim pipeline and the agent data revision: the
// owner's claim-correction chain with the Gmail claim tables, the triggers
// that raise the data revision agents read, and the approved-answer column of
// mesh reply intents. Each step looks before it acts, so a second run (or a
// run on a file that already has the objects) changes nothing. None begins,
// commits or rolls back: the caller holds the transaction.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// The owner's append-only claim-correction chain.
extern const std::string_view kClaimCorrectionEventBatch;
// Gmail analysis units, with lookup indexes on the unit sources and claim evidence.
extern const std::string_view kGmailAnalysisUnitBatch;
// Gmail claims and their append-only review events.
extern const std::string_view kGmailClaimAndReviewBatch;
// Verification attempts of Gmail claims.
extern const std::string_view kGmailVerificationAttemptBatch;
// Window attempts of Gmail claims.
extern const std::string_view kGmailWindowAttemptBatch;
// The proposition registry; each insert advances the context sequence.
extern const std::string_view kGmailPropositionRegistryBatch;
// Job pins of verification attempts.
extern const std::string_view kGmailVerifierJobPinBatch;
// Job pins of window attempts.
extern const std::string_view kGmailWindowVerifierPinBatch;
// Semantic proofs of Gmail claims.
extern const std::string_view kGmailSemanticProofBatch;
// The facet columns and their index, for a confirmation table that lacks them.
extern const std::string_view kGmailConfirmationFacetColumnsBatch;
// Confirmations of Gmail claims, whole.
extern const std::string_view kGmailClaimConfirmationBatch;
// The approved answer of a mesh reply intent, for a table that lacks it.
extern const std::string_view kReplyIntentAnswerColumn;

// The tables whose every row change raises `workspace_agent_state.data_revision`.
inline constexpr std::string_view kAgentDataRevisionTables[] = {
    "profile_snapshot",
    "profile_observation",
    "profile_observation_evidence",
    "person_fact_evidence",
    "person_profile_feature",
    "person_profile_dirty",
    "person_dirty_layer",
    "project",
    "goal_version",
    "relationship_context_override",
    "strategy_contact_decision_event",
    "embedding_generation",
};

// Creates each missing table of the claim pipeline (with its indexes and
// triggers), in dependency order, and gives a confirmation table without the
// facet columns those columns and their index.
StoreStatus create_gmail_claim_tables(Connection& connection);
// Creates, where absent, the AFTER INSERT/UPDATE/DELETE triggers named
// agent_data_revision_<table>_<EVENT> on each table of
// `kAgentDataRevisionTables`. The tables must exist.
StoreStatus ensure_agent_data_revision_triggers(Connection& connection);
// Adds `mesh_reply_intent.approved_answer_json` when the table exists without it.
StoreStatus ensure_reply_intent_answer_column(Connection& connection);

}  // namespace velk::graph::schema
