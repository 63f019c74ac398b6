#include "velk-graph/src/storage/restore_table_classes.h"

#include <algorithm>
#include <array>

namespace velk::graph {
namespace {

// Each list is kept in byte order so that a lookup is a binary search; the
// static assertions below keep it that way when a name is added.
constexpr std::array<std::string_view, 231> kSnapshotTables = {
    "account_observation", "account_observation_override", "account_observation_override_v157",
    "account_observation_v157", "address_book_card", "address_book_card_revision", "address_book_group",
    "address_book_group_member", "address_book_import_seen", "address_book_note_override", "agent_message",
    "agent_permission_rule", "agent_proposal", "agent_proposal_event", "agent_run", "agent_run_step",
    "agent_settings", "agent_thread", "agent_thread_grant", "agent_write_policy", "ai_execution_approval",
    "ai_execution_preview", "ai_execution_stage", "ai_task_run", "apple_calendar_revision", "apple_calendar_source",
    "apple_call_source", "apple_chat_source", "apple_group_member", "apple_handle_class", "apple_message_source",
    "apple_reaction_event", "archive_chat_range", "artifact_blob", "artifact_blob_chunk", "artifact_import_attempt",
    "backup_archived_analysis_row", "backup_import_entity_map", "backup_import_history", "backup_import_lineage",
    "backup_import_lineage_chunk_ref", "backup_import_payload", "backup_import_payload_chunk_ref",
    "backup_import_provenance", "backup_payload_content", "backup_payload_content_chunk",
    "backup_workspace_identity", "calendar_event", "calendar_event_participant", "calendar_event_revision",
    "call_event", "cannot_link", "canonical_linkedin_event", "canonical_linkedin_participant", "chat",
    "chat_artifact_observation", "circle_hint_state", "circle_invite_binding", "circle_v2_conversation",
    "circle_v2_exchange", "circle_v2_model_call", "circle_v2_operation_history",
    "circle_v2_owner_candidate_decision", "circle_v2_task_side", "commitment_owner_decision",
    "connection_map_node_position", "context_claim", "context_claim_anchor", "context_claim_owner_decision",
    "context_memory_commitment_alias", "context_memory_commitment_binding", "context_memory_decision",
    "context_memory_decision_basis", "context_memory_object", "context_memory_owner_allocation",
    "context_memory_owner_object", "context_memory_proposal_target", "context_memory_resolution_veto",
    "context_memory_retained_basis", "context_memory_retained_meaning", "conversation_episode",
    "embedding_generation", "embedding_model_manifest", "episode_participant", "evidence_embedding_chunk",
    "gmail_account_settings", "gmail_correspondent_override", "gmail_embedding_chunk", "gmail_import_observation",
    "gmail_import_run", "gmail_mail", "gmail_mail_attachment", "gmail_mail_owner_override", "gmail_mail_party",
    "gmail_mail_revision", "goal_candidate_judgement", "goal_event", "goal_member_decision", "goal_sequence",
    "goal_step", "goal_version", "identifier", "identity_artifact_observation", "identity_attribute_observation",
    "identity_identifier", "identity_relation", "identity_resolution_policy", "intelligence_analysis_run",
    "intelligence_analysis_unit", "intelligence_claim", "intelligence_claim_correction_event",
    "intelligence_claim_evidence", "intelligence_claim_review_event", "intelligence_claim_temporal",
    "intelligence_claim_temporal_relation", "intelligence_context_version", "intelligence_gmail_analysis_unit",
    "intelligence_gmail_claim", "intelligence_gmail_claim_confirmation_v1", "intelligence_gmail_claim_review_event",
    "intelligence_gmail_claim_verification_attempt", "intelligence_gmail_proposition_registry",
    "intelligence_gmail_semantic_proof_v2", "intelligence_gmail_verifier_job_pin",
    "intelligence_gmail_window_attempt_v2", "intelligence_gmail_window_verifier_pin_v2",
    "intelligence_memory_episode", "intelligence_memory_episode_source", "intelligence_observed_edge",
    "intelligence_observed_edge_source", "intelligence_open_loop", "intelligence_open_loop_evidence",
    "intelligence_open_loop_temporal", "intelligence_open_loop_transition", "intelligence_opportunity_hypothesis",
    "intelligence_owner_assertion", "intelligence_plan_version", "intelligence_unit_source", "interaction_edge",
    "labeling_exposure", "labeling_selected_slot", "llm_fact_extraction", "llm_person_exclusion", "mail_handoff",
    "mail_mailbox", "mail_topic_access", "mcp_read_log", "merge_candidate", "merge_candidate_assessment",
    "merge_event", "mesh_peer_person_link", "message", "message_affect", "message_affect_analysis",
    "message_affect_context", "message_affect_topic", "message_artifact_observation",
    "message_deletion_observation", "message_participant", "message_revision", "model_merge_item",
    "model_merge_run", "owner_affiliation", "owner_cannot_link_binding", "owner_card", "owner_card_binding",
    "owner_fact_decision", "owner_fact_decision_history", "owner_identifier", "owner_join_cohort",
    "owner_join_delta", "owner_join_event", "owner_join_member", "owner_join_subject", "owner_label_event",
    "owner_proposal_decision", "owner_rating_event", "owner_structure_rule", "owner_suggestion_decision",
    "owner_tag", "owner_topic", "owner_verdict_event", "person", "person_fact", "person_fact_evidence",
    "person_identity_link", "person_note", "person_note_revision", "person_owner_choice", "person_redirect",
    "person_touch_event", "person_visibility_event", "profile_feedback", "profile_feedback_impact",
    "profile_observation", "profile_observation_evidence", "profile_snapshot", "project", "relationship_brief",
    "relationship_context", "relationship_context_override", "relationship_signal", "relationship_snapshot",
    "settings_context_memory_band_consent", "source_account", "source_artifact_file", "source_artifact_row",
    "source_identity", "strategy_action", "strategy_action_event", "strategy_action_outcome",
    "strategy_action_status", "strategy_contact_decision_event", "strategy_plan", "strategy_run", "vcard_book",
    "vcard_card_observation", "vcard_contact", "vcard_contact_revision", "vcard_import_run", "whatsapp_call",
    "whatsapp_call_artifact_observation", "whatsapp_chat", "whatsapp_contact", "whatsapp_message_source",
    "z_metadata", "zwacdcallevent", "zwacdcalleventparticipant", "zwachatsession", "zwamediaitem", "zwamessage",
};

constexpr std::array<std::string_view, 119> kDeviceLocalTables = {
    "agent_access_consent", "agent_access_policy", "agent_contact_grant", "ai_budget_policy",
    "ai_execution_task_budget_policy", "ai_task_policy", "apple_mail_account_binding", "apple_source_state",
    "backup_payload_chunk_stage", "circle_v2_approval", "circle_v2_checkpoint", "circle_v2_coverage",
    "circle_v2_cursor", "circle_v2_grant", "circle_v2_handle", "circle_v2_inbox", "circle_v2_message",
    "circle_v2_model_task_policy", "circle_v2_network_intent", "circle_v2_operation", "circle_v2_runtime",
    "circle_v2_terminal", "community_card_draft", "community_map_history", "community_sync_marker",
    "connection_map_layout_revision", "contact_projection_generation", "context_claim_resolution",
    "context_memory_v2_completion", "context_memory_v2_stage_intent", "deleted_owner_account",
    "harness_provider_state", "hosted_analysis_control", "hosted_analysis_item", "hosted_analysis_run",
    "identifier_new", "identity_change_journal", "identity_change_watch", "identity_relation_new",
    "import_contact_counter", "import_pending_range", "intelligence_analysis_cursor", "intelligence_analysis_dirty",
    "intelligence_analysis_dirty_backfill", "intelligence_analysis_job", "intelligence_analysis_job_result",
    "intelligence_job_scheduler_state", "live_account", "live_auth_attempts", "live_auth_retry",
    "live_channel_state", "live_chat_note", "live_chat_watermark", "live_connection_attempts", "live_dc_option",
    "live_enrichment_stamp", "live_export_gap", "live_flood_state", "live_pace_stat", "live_peer_cache",
    "live_rate_event", "live_rate_usage", "live_request_log", "live_speed_level", "live_sync_run",
    "live_sync_state", "live_takeout_session", "llm_memory_fallback_task", "llm_queue_control", "llm_task",
    "llm_task_run", "mail_agent_gate_state", "mesh_control_outbox", "mesh_coverage_received", "mesh_coverage_sent",
    "mesh_coverage_sharing", "mesh_inbox", "mesh_incoming", "mesh_key_operation", "mesh_key_use",
    "mesh_known_outgoing", "mesh_local_operation", "mesh_namespace_cleanup", "mesh_outbox",
    "mesh_processed_message", "mesh_projection_connection", "mesh_projection_event", "mesh_projection_pin",
    "mesh_projection_snapshot", "mesh_projection_ticket", "mesh_received_answer", "mesh_reply_draft",
    "mesh_reply_intent", "mesh_request", "mesh_request_recipient", "mesh_search_profile_state", "mesh_sync_state",
    "model_merge_skip", "ner_span_cache", "person_channel_aggregate_main122", "person_channel_aggregate_new",
    "person_channel_aggregate_whatsapp_new", "profile_recompute_queue", "profile_recompute_request",
    "provider_observation", "settings_task_route", "source_account_delete_token", "source_account_main122",
    "source_account_new", "source_account_whatsapp_new", "source_import_job", "velk_send_intent",
    "whatsapp_sync_state", "work_stage_timing", "workspace_agent_state", "workspace_preferences",
    "workspace_preferences_i18n", "workspace_reset_token", "workspace_security",
};

constexpr std::array<std::string_view, 133> kDerivedTables = {
    "account_observation_current", "address_book_note_fts", "analytics_activity_slot",
    "analytics_activity_slot_state", "apple_group_name_projection", "apple_mail_cursor", "apple_mail_missing",
    "backup_import_payload_digest", "backup_import_payload_usage", "calendar_owner_fts", "chat_dirty_layer",
    "circle_fact_lexical", "circle_fact_lexical_dirty", "circle_fact_lexical_fts", "circle_fact_lexical_state",
    "classifier_check_request", "classifier_check_result", "commitment", "connection_map_projection_state",
    "connection_map_route_projection", "contact_name_alias_projection", "contact_phone_country",
    "contact_projection", "contact_projection_count", "contact_projection_revision", "contact_projection_state",
    "contact_scope_projection", "context_case_claim", "context_claim_binding", "context_claim_fts",
    "context_claim_fts_map", "context_claim_quote_binding", "context_claim_vector", "context_company",
    "context_company_evidence", "context_intro", "context_intro_evidence", "context_intro_step",
    "context_memory_analytics_build", "context_memory_analytics_dependency", "context_memory_analytics_object",
    "context_memory_analytics_occurrence", "context_memory_analytics_role", "context_memory_analytics_state",
    "context_memory_assignment", "context_memory_commitment_link", "context_memory_definition_vector",
    "context_memory_derivation", "context_memory_entity_relation", "context_memory_evidence",
    "context_memory_job_input", "context_memory_label", "context_memory_observation",
    "context_memory_participation_dirty", "context_memory_projection_state", "context_memory_proposal_payload",
    "context_memory_relation", "context_memory_search_fts", "context_memory_source_binding",
    "context_memory_source_scan", "context_memory_split_derivation", "context_memory_split_edge",
    "context_memory_split_leaf", "context_portrait", "context_relation", "context_relation_evidence",
    "context_unit", "context_unit_member", "derived_layer_state", "embedding_generation_job", "embedding_vector",
    "gmail_correspondent_class", "gmail_embedding_generation_job", "gmail_embedding_vector",
    "gmail_mail_classification", "gmail_mail_search_fts", "gmail_zez_assessment", "goal_classifier_assessment",
    "goal_classifier_request", "goal_projection", "goal_signal", "goal_source_event", "goal_understanding",
    "graph_edge_aggregate", "identity_resolution_state", "intelligence_context_state", "machine_contact_projection",
    "mail_case", "mail_case_event", "mail_cold_candidate", "mail_cold_verdict_state", "mail_funnel_step",
    "mail_message_understanding", "mail_stage_question", "mail_task", "mail_thread", "mail_thread_member",
    "mail_topic", "mail_topic_member", "mail_topic_proposal", "mail_work_counts", "mesh_search_coverage",
    "mesh_search_coverage_state", "message_search_fts", "message_search_fts_map", "person_channel_aggregate",
    "person_dirty_layer", "person_evidence_chunk", "person_group_aggregate", "person_importance",
    "person_importance_dirty", "person_importance_state", "person_message_profile", "person_message_profile_dirty",
    "person_model_observation", "person_owner_state", "person_owner_tag", "person_profile", "person_profile_dirty",
    "person_profile_feature", "person_profile_vector", "person_readiness", "person_touch_anchor_key",
    "profile_decision_cache", "readiness_state", "readiness_wave", "relationship_thread",
    "relationship_thread_episode", "rule_merge_name", "rule_merge_name_block", "source_change_state",
    "telegram_call", "telegram_top_peer",
};

static_assert(std::ranges::is_sorted(kSnapshotTables));
static_assert(std::ranges::is_sorted(kDeviceLocalTables));
static_assert(std::ranges::is_sorted(kDerivedTables));
static_assert(std::ranges::adjacent_find(kSnapshotTables) == kSnapshotTables.end());
static_assert(std::ranges::adjacent_find(kDeviceLocalTables) == kDeviceLocalTables.end());
static_assert(std::ranges::adjacent_find(kDerivedTables) == kDerivedTables.end());

}  // namespace

std::optional<WorkspaceTableClass> workspace_table_class(std::string_view table) {
  if (std::ranges::binary_search(kSnapshotTables, table)) return WorkspaceTableClass::snapshot;
  if (std::ranges::binary_search(kDeviceLocalTables, table)) return WorkspaceTableClass::device_local;
  if (std::ranges::binary_search(kDerivedTables, table)) return WorkspaceTableClass::derived;
  return std::nullopt;
}

std::span<const std::string_view> tables_of_class(WorkspaceTableClass table_class) {
  switch (table_class) {
    case WorkspaceTableClass::snapshot:
      return kSnapshotTables;
    case WorkspaceTableClass::device_local:
      return kDeviceLocalTables;
    case WorkspaceTableClass::derived:
      return kDerivedTables;
  }
  return {};
}

}  // namespace velk::graph
