// The fixed mapping of known workspace tables to their change domains. The
// names are compared byte for byte; the table is sorted once at compile time
// and searched by binary search, so the hook pays a few comparisons per new
// table name.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "velk-graph/src/storage/change_domains.h"

namespace velk::graph {
namespace {

struct TableDomains {
  std::string_view name;
  ChangeMask mask;
};

inline constexpr std::size_t kKnownTableCount = 440;

constexpr bool by_name(const TableDomains& a, const TableDomains& b) { return a.name < b.name; }

consteval std::array<TableDomains, kKnownTableCount> sorted_known_tables() {
  constexpr ChangeMask people = ChangeDomain::people;
  constexpr ChangeMask messages = ChangeDomain::messages;
  constexpr ChangeMask identity = ChangeDomain::identity;
  constexpr ChangeMask graph = ChangeDomain::graph;
  constexpr ChangeMask analytics = ChangeDomain::analytics;
  constexpr ChangeMask profiles = ChangeDomain::profiles;
  constexpr ChangeMask owner = ChangeDomain::owner;
  constexpr ChangeMask strategy = ChangeDomain::strategy;
  constexpr ChangeMask search = ChangeDomain::search;
  constexpr ChangeMask llm = ChangeDomain::llm;
  constexpr ChangeMask settings = ChangeDomain::settings;
  constexpr ChangeMask mesh = ChangeDomain::mesh;
  constexpr ChangeMask sources = ChangeDomain::sources;
  constexpr ChangeMask internal = ChangeDomain::internal;
  constexpr ChangeMask owner_profile = ChangeDomain::owner_profile;
  constexpr ChangeMask labeling = ChangeDomain::labeling;
  constexpr ChangeMask connection_map = ChangeDomain::connection_map;
  constexpr ChangeMask community = ChangeDomain::community;
  constexpr ChangeMask readiness = ChangeDomain::readiness;
  constexpr ChangeMask mail_work = ChangeDomain::mail_work;
  constexpr ChangeMask agent_proposals = ChangeDomain::agent_proposals;
  constexpr ChangeMask goals = ChangeDomain::goals;
  constexpr ChangeMask mail = ChangeDomain::mail;
  constexpr ChangeMask lineage = ChangeDomain::lineage;
  constexpr ChangeMask channel_stats = ChangeDomain::channel_stats;

  // Grouped by domain set; every name appears once.
  std::array<TableDomains, kKnownTableCount> tables{{
    {"apple_group_name_projection", people},
    {"contact_name_alias_projection", people},
    {"contact_phone_country", people},
    {"contact_projection", people},
    {"contact_projection_count", people},
    {"contact_projection_state", people},
    {"contact_scope_projection", people},
    {"machine_contact_projection", people},
    {"person_importance", people},

    {"cannot_link", people | identity},
    {"identifier", people | identity},
    {"identity_attribute_observation", people | identity},
    {"identity_identifier", people | identity},
    {"identity_relation", people | identity},
    {"identity_resolution_policy", people | identity},
    {"merge_candidate", people | identity},
    {"merge_event", people | identity},
    {"model_merge_item", people | identity},
    {"owner_join_cohort", people | identity},
    {"owner_join_delta", people | identity},
    {"owner_join_event", people | identity},
    {"owner_join_member", people | identity},
    {"owner_join_subject", people | identity},
    {"person", people | identity},
    {"person_identity_link", people | identity},
    {"person_redirect", people | identity},
    {"provider_observation", people | identity},
    {"source_identity", people | identity},
    {"whatsapp_contact", people | identity},

    {"mail_cold_candidate", people | graph},

    {"account_observation", people | profiles},
    {"account_observation_current", people | profiles},
    {"account_observation_override", people | profiles},
    {"commitment", people | profiles},
    {"context_memory_commitment_alias", people | profiles},
    {"context_memory_commitment_binding", people | profiles},
    {"context_memory_commitment_link", people | profiles},
    {"context_portrait", people | profiles},

    {"commitment_owner_decision", people | owner},
    {"owner_card", people | owner},
    {"owner_card_binding", people | owner},
    {"owner_fact_decision", people | owner},
    {"owner_identifier", people | owner},

    {"context_claim_owner_decision", people | analytics | profiles | owner | search},
    {"context_memory_decision", people | analytics | profiles | owner | search},
    {"context_memory_decision_basis", people | analytics | profiles | owner | search},
    {"context_memory_owner_allocation", people | analytics | profiles | owner | search},
    {"context_memory_owner_object", people | analytics | profiles | owner | search},
    {"context_memory_proposal_target", people | analytics | profiles | owner | search},
    {"context_memory_resolution_veto", people | analytics | profiles | owner | search},
    {"context_memory_retained_basis", people | analytics | profiles | owner | search},
    {"context_memory_retained_meaning", people | analytics | profiles | owner | search},

    {"context_claim", people | analytics | profiles | search | llm},
    {"context_claim_anchor", people | analytics | profiles | search | llm},
    {"context_claim_binding", people | analytics | profiles | search | llm},
    {"context_claim_quote_binding", people | analytics | profiles | search | llm},
    {"context_memory_assignment", people | analytics | profiles | search | llm},
    {"context_memory_entity_relation", people | analytics | profiles | search | llm},
    {"context_memory_evidence", people | analytics | profiles | search | llm},
    {"context_memory_label", people | analytics | profiles | search | llm},
    {"context_memory_object", people | analytics | profiles | search | llm},
    {"context_memory_observation", people | analytics | profiles | search | llm},
    {"context_memory_projection_state", people | analytics | profiles | search | llm},
    {"context_memory_relation", people | analytics | profiles | search | llm},
    {"context_memory_split_derivation", people | analytics | profiles | search | llm},
    {"context_memory_split_edge", people | analytics | profiles | search | llm},
    {"context_memory_split_leaf", people | analytics | profiles | search | llm},

    {"owner_cannot_link_binding", people | owner | strategy | mesh},
    {"owner_label_event", people | owner | strategy | mesh},
    {"owner_rating_event", people | owner | strategy | mesh},
    {"owner_suggestion_decision", people | owner | strategy | mesh},
    {"owner_tag", people | owner | strategy | mesh},
    {"person_note", people | owner | strategy | mesh},
    {"person_note_revision", people | owner | strategy | mesh},
    {"person_owner_state", people | owner | strategy | mesh},
    {"person_owner_tag", people | owner | strategy | mesh},
    {"person_visibility_event", people | owner | strategy | mesh},

    {"apple_calendar_revision", people | messages | sources},
    {"apple_calendar_source", people | messages | sources},
    {"apple_call_source", people | messages | sources},
    {"apple_chat_source", people | messages | sources},
    {"apple_group_member", people | messages | sources},
    {"apple_handle_class", people | messages | sources},
    {"apple_message_source", people | messages | sources},
    {"apple_reaction_event", people | messages | sources},
    {"calendar_event", people | messages | sources},
    {"calendar_event_participant", people | messages | sources},
    {"calendar_event_revision", people | messages | sources},
    {"calendar_owner_fts", people | messages | sources},
    {"call_event", people | messages | sources},

    {"address_book_card", people | identity | sources},
    {"address_book_card_revision", people | identity | sources},
    {"address_book_group", people | identity | sources},
    {"address_book_group_member", people | identity | sources},
    {"address_book_note_override", people | identity | sources},
    {"vcard_book", people | identity | sources},
    {"vcard_card_observation", people | identity | sources},
    {"vcard_contact", people | identity | sources},
    {"vcard_contact_revision", people | identity | sources},

    {"source_account", people | settings | sources},

    {"context_company", people | graph | profiles | search | connection_map},
    {"context_company_evidence", people | graph | profiles | search | connection_map},
    {"context_relation", people | graph | profiles | search | connection_map},
    {"context_relation_evidence", people | graph | profiles | search | connection_map},

    {"context_case_claim", people | profiles | mail_work},
    {"context_intro", people | profiles | mail_work},
    {"context_intro_evidence", people | profiles | mail_work},
    {"context_intro_step", people | profiles | mail_work},

    {"gmail_correspondent_class", people | mail},

    {"gmail_correspondent_override", people | owner | mail},
    {"gmail_mail_owner_override", people | owner | mail},

    {"chat", messages},
    {"message", messages},
    {"message_deletion_observation", messages},
    {"message_participant", messages},
    {"message_revision", messages},
    {"telegram_call", messages},
    {"whatsapp_call", messages},
    {"whatsapp_chat", messages},
    {"whatsapp_message_source", messages},

    {"canonical_linkedin_event", messages | graph},
    {"canonical_linkedin_participant", messages | graph},

    {"archive_chat_range", messages | sources},
    {"source_artifact_file", messages | sources},
    {"source_artifact_row", messages | sources},
    {"whatsapp_call_artifact_observation", messages | sources},

    {"person_owner_choice", identity | owner},

    {"merge_candidate_assessment", identity | llm},

    {"graph_edge_aggregate", graph},
    {"interaction_edge", graph},
    {"person_group_aggregate", graph},

    {"conversation_episode", graph | analytics},
    {"derived_layer_state", graph | analytics},
    {"episode_participant", graph | analytics},

    {"person_channel_aggregate", graph | channel_stats},

    {"analytics_activity_slot", analytics},
    {"analytics_activity_slot_state", analytics},
    {"relationship_context", analytics},
    {"relationship_signal", analytics},
    {"relationship_snapshot", analytics},
    {"relationship_thread", analytics},
    {"relationship_thread_episode", analytics},

    {"context_memory_analytics_dependency", analytics | profiles},
    {"context_memory_analytics_object", analytics | profiles},
    {"context_memory_analytics_occurrence", analytics | profiles},
    {"context_memory_analytics_role", analytics | profiles},
    {"context_memory_analytics_state", analytics | profiles},
    {"context_memory_source_scan", analytics | profiles},
    {"message_affect", analytics | profiles},
    {"message_affect_analysis", analytics | profiles},
    {"message_affect_context", analytics | profiles},
    {"message_affect_topic", analytics | profiles},

    {"relationship_context_override", analytics | owner},

    {"person_fact", profiles},
    {"person_fact_evidence", profiles},
    {"person_model_observation", profiles},
    {"person_profile", profiles},
    {"person_profile_feature", profiles},
    {"profile_feedback", profiles},
    {"profile_feedback_impact", profiles},
    {"profile_observation", profiles},
    {"profile_observation_evidence", profiles},
    {"profile_snapshot", profiles},

    {"classifier_check_request", profiles | strategy},
    {"classifier_check_result", profiles | strategy},
    {"goal_classifier_assessment", profiles | strategy},
    {"goal_classifier_request", profiles | strategy},
    {"intelligence_claim", profiles | strategy},
    {"intelligence_claim_correction_event", profiles | strategy},
    {"intelligence_claim_evidence", profiles | strategy},
    {"intelligence_claim_review_event", profiles | strategy},
    {"intelligence_claim_temporal", profiles | strategy},
    {"intelligence_claim_temporal_relation", profiles | strategy},
    {"intelligence_gmail_analysis_unit", profiles | strategy},
    {"intelligence_gmail_claim", profiles | strategy},
    {"intelligence_gmail_claim_confirmation_v1", profiles | strategy},
    {"intelligence_gmail_claim_review_event", profiles | strategy},
    {"intelligence_gmail_claim_verification_attempt", profiles | strategy},
    {"intelligence_gmail_proposition_registry", profiles | strategy},
    {"intelligence_gmail_semantic_proof_v2", profiles | strategy},
    {"intelligence_owner_assertion", profiles | strategy},

    {"person_evidence_chunk", profiles | search},
    {"person_message_profile", profiles | search},
    {"person_profile_vector", profiles | search},

    {"hosted_analysis_control", profiles | llm},
    {"hosted_analysis_item", profiles | llm},
    {"hosted_analysis_run", profiles | llm},
    {"llm_fact_extraction", profiles | llm},
    {"relationship_brief", profiles | llm},

    {"agent_permission_rule", owner},
    {"agent_settings", owner},
    {"owner_fact_decision_history", owner},

    {"person_touch_anchor_key", owner | strategy},
    {"person_touch_event", owner | strategy},

    {"agent_message", strategy},
    {"agent_run", strategy},
    {"agent_run_step", strategy},
    {"agent_thread", strategy},
    {"agent_thread_grant", strategy},
    {"goal_candidate_judgement", strategy},
    {"goal_version", strategy},
    {"intelligence_analysis_job_result", strategy},
    {"intelligence_context_state", strategy},
    {"intelligence_context_version", strategy},
    {"intelligence_memory_episode", strategy},
    {"intelligence_memory_episode_source", strategy},
    {"intelligence_observed_edge", strategy},
    {"intelligence_observed_edge_source", strategy},
    {"intelligence_open_loop", strategy},
    {"intelligence_open_loop_evidence", strategy},
    {"intelligence_open_loop_temporal", strategy},
    {"intelligence_open_loop_transition", strategy},
    {"intelligence_opportunity_hypothesis", strategy},
    {"intelligence_plan_version", strategy},
    {"intelligence_unit_source", strategy},
    {"project", strategy},
    {"strategy_action", strategy},
    {"strategy_action_event", strategy},
    {"strategy_action_outcome", strategy},
    {"strategy_action_status", strategy},
    {"strategy_contact_decision_event", strategy},
    {"strategy_plan", strategy},
    {"strategy_run", strategy},

    {"address_book_note_fts", search},
    {"context_claim_fts", search},
    {"context_claim_fts_map", search},
    {"context_claim_resolution", search},
    {"context_claim_vector", search},
    {"context_memory_definition_vector", search},
    {"context_memory_search_fts", search},
    {"context_unit", search},
    {"context_unit_member", search},
    {"embedding_generation", search},
    {"embedding_generation_job", search},
    {"embedding_model_manifest", search},
    {"embedding_vector", search},
    {"evidence_embedding_chunk", search},
    {"gmail_embedding_chunk", search},
    {"gmail_embedding_generation_job", search},
    {"gmail_embedding_vector", search},
    {"gmail_mail_search_fts", search},
    {"message_search_fts", search},
    {"message_search_fts_map", search},

    {"circle_fact_lexical", search | mesh},
    {"circle_fact_lexical_fts", search | mesh},

    {"context_memory_source_binding", llm},
    {"llm_memory_fallback_task", llm},
    {"llm_person_exclusion", llm},
    {"llm_queue_control", llm},
    {"llm_task", llm},
    {"llm_task_run", llm},

    {"agent_access_consent", settings},
    {"agent_access_policy", settings},
    {"ai_budget_policy", settings},
    {"ai_execution_task_budget_policy", settings},
    {"ai_task_policy", settings},
    {"ai_task_run", settings},
    {"circle_v2_model_task_policy", settings},
    {"harness_provider_state", settings},
    {"live_speed_level", settings},
    {"settings_context_memory_band_consent", settings},
    {"settings_task_route", settings},
    {"workspace_preferences", settings},
    {"workspace_security", settings},

    {"backup_import_history", settings | sources},
    {"gmail_account_settings", settings | sources},
    {"live_account", settings | sources},

    {"circle_hint_state", mesh},
    {"circle_invite_binding", mesh},
    {"circle_v2_checkpoint", mesh},
    {"circle_v2_grant", mesh},
    {"circle_v2_message", mesh},
    {"circle_v2_model_call", mesh},
    {"circle_v2_operation", mesh},
    {"circle_v2_owner_candidate_decision", mesh},
    {"circle_v2_task_side", mesh},
    {"circle_v2_terminal", mesh},
    {"mesh_peer_person_link", mesh},

    {"address_book_import_seen", sources},
    {"apple_source_state", sources},
    {"gmail_import_observation", sources},
    {"gmail_import_run", sources},
    {"import_contact_counter", sources},
    {"import_pending_range", sources},
    {"live_chat_note", sources},
    {"live_export_gap", sources},
    {"telegram_top_peer", sources},
    {"vcard_import_run", sources},
    {"whatsapp_sync_state", sources},

    {"agent_proposal_event", internal},
    {"ai_execution_approval", internal},
    {"ai_execution_preview", internal},
    {"ai_execution_stage", internal},
    {"apple_mail_account_binding", internal},
    {"apple_mail_cursor", internal},
    {"apple_mail_missing", internal},
    {"backup_archived_analysis_row", internal},
    {"backup_import_entity_map", internal},
    {"backup_import_lineage", internal},
    {"backup_import_lineage_chunk_ref", internal},
    {"backup_import_payload", internal},
    {"backup_import_payload_chunk_ref", internal},
    {"backup_import_payload_digest", internal},
    {"backup_import_payload_upgrade", internal},
    {"backup_import_payload_usage", internal},
    {"backup_import_provenance", internal},
    {"backup_payload_chunk_stage", internal},
    {"backup_payload_content", internal},
    {"backup_payload_content_chunk", internal},
    {"backup_workspace_identity", internal},
    {"chat_dirty_layer", internal},
    {"circle_fact_lexical_dirty", internal},
    {"circle_fact_lexical_state", internal},
    {"circle_v2_approval", internal},
    {"circle_v2_coverage", internal},
    {"circle_v2_cursor", internal},
    {"circle_v2_handle", internal},
    {"circle_v2_inbox", internal},
    {"circle_v2_network_intent", internal},
    {"circle_v2_runtime", internal},
    {"contact_projection_generation", internal},
    {"context_memory_analytics_build", internal},
    {"context_memory_derivation", internal},
    {"context_memory_job_input", internal},
    {"context_memory_participation_dirty", internal},
    {"context_memory_proposal_payload", internal},
    {"context_memory_v2_completion", internal},
    {"context_memory_v2_stage_intent", internal},
    {"deleted_owner_account", internal},
    {"identity_change_journal", internal},
    {"identity_change_watch", internal},
    {"identity_resolution_state", internal},
    {"intelligence_analysis_cursor", internal},
    {"intelligence_analysis_dirty", internal},
    {"intelligence_analysis_dirty_backfill", internal},
    {"intelligence_analysis_job", internal},
    {"intelligence_analysis_run", internal},
    {"intelligence_analysis_unit", internal},
    {"intelligence_gmail_verifier_job_pin", internal},
    {"intelligence_gmail_window_attempt_v2", internal},
    {"intelligence_gmail_window_verifier_pin_v2", internal},
    {"intelligence_job_scheduler_state", internal},
    {"live_auth_attempts", internal},
    {"live_auth_retry", internal},
    {"live_channel_state", internal},
    {"live_chat_watermark", internal},
    {"live_connection_attempts", internal},
    {"live_dc_option", internal},
    {"live_enrichment_stamp", internal},
    {"live_flood_state", internal},
    {"live_pace_stat", internal},
    {"live_peer_cache", internal},
    {"live_rate_event", internal},
    {"live_rate_usage", internal},
    {"live_request_log", internal},
    {"live_sync_run", internal},
    {"live_sync_state", internal},
    {"live_takeout_session", internal},
    {"mail_agent_gate_state", internal},
    {"mail_cold_verdict_state", internal},
    {"mesh_search_coverage", internal},
    {"mesh_search_coverage_state", internal},
    {"mesh_sync_state", internal},
    {"model_merge_run", internal},
    {"model_merge_skip", internal},
    {"ner_span_cache", internal},
    {"person_dirty_layer", internal},
    {"person_importance_dirty", internal},
    {"person_importance_state", internal},
    {"person_message_profile_dirty", internal},
    {"person_profile_dirty", internal},
    {"person_readiness", internal},
    {"profile_decision_cache", internal},
    {"profile_recompute_queue", internal},
    {"profile_recompute_request", internal},
    {"rule_merge_name", internal},
    {"rule_merge_name_block", internal},
    {"source_account_delete_token", internal},
    {"source_change_state", internal},
    {"source_import_job", internal},
    {"velk_send_intent", internal},
    {"work_stage_timing", internal},
    {"workspace_agent_state", internal},
    {"workspace_reset_token", internal},

    {"owner_affiliation", owner_profile},
    {"owner_proposal_decision", owner_profile},
    {"owner_topic", owner_profile},

    {"labeling_exposure", labeling},
    {"labeling_selected_slot", labeling},
    {"owner_verdict_event", labeling},

    {"connection_map_layout_revision", connection_map},
    {"connection_map_node_position", connection_map},
    {"connection_map_projection_state", connection_map},
    {"connection_map_route_projection", connection_map},

    {"community_card_draft", community},
    {"community_map_history", community},
    {"community_sync_marker", community},

    {"readiness_state", readiness},
    {"readiness_wave", readiness},

    {"mail_case", mail_work},
    {"mail_case_event", mail_work},
    {"mail_funnel_step", mail_work},
    {"mail_handoff", mail_work},
    {"mail_mailbox", mail_work},
    {"mail_message_understanding", mail_work},
    {"mail_stage_question", mail_work},
    {"mail_task", mail_work},
    {"mail_thread", mail_work},
    {"mail_thread_member", mail_work},
    {"mail_topic", mail_work},
    {"mail_topic_access", mail_work},
    {"mail_topic_member", mail_work},
    {"mail_topic_proposal", mail_work},
    {"mail_work_counts", mail_work},
    {"owner_structure_rule", mail_work},

    {"mcp_read_log", mail_work | goals},

    {"agent_contact_grant", agent_proposals},
    {"agent_proposal", agent_proposals},
    {"agent_write_policy", agent_proposals},

    {"goal_event", goals},
    {"goal_member_decision", goals},
    {"goal_projection", goals},
    {"goal_sequence", goals},
    {"goal_signal", goals},
    {"goal_source_event", goals},
    {"goal_step", goals},
    {"goal_understanding", goals},

    {"gmail_zez_assessment", mail},
    {"gmail_mail", mail},
    {"gmail_mail_attachment", mail},
    {"gmail_mail_classification", mail},
    {"gmail_mail_party", mail},
    {"gmail_mail_revision", mail},

    {"artifact_blob", lineage},
    {"artifact_blob_chunk", lineage},
    {"artifact_import_attempt", lineage},
    {"chat_artifact_observation", lineage},
    {"identity_artifact_observation", lineage},
    {"message_artifact_observation", lineage},

    {"contact_projection_revision", channel_stats},
  }};
  std::sort(tables.begin(), tables.end(), by_name);
  return tables;
}

inline constexpr std::array<TableDomains, kKnownTableCount> kKnownTables = sorted_known_tables();

// A short initialiser would leave empty names behind; a repeated name would
// make the lookup ambiguous.
consteval bool names_complete_and_unique() {
  for (std::size_t i = 0; i < kKnownTables.size(); ++i) {
    if (kKnownTables[i].name.empty() || kKnownTables[i].mask == 0) return false;
    if (i > 0 && kKnownTables[i - 1].name == kKnownTables[i].name) return false;
  }
  return true;
}
static_assert(names_complete_and_unique());

}  // namespace

std::optional<ChangeMask> change_domains_of_table(std::string_view table) noexcept {
  const auto* it =
      std::lower_bound(kKnownTables.begin(), kKnownTables.end(), TableDomains{table, 0}, by_name);
  if (it == kKnownTables.end() || it->name != table) return std::nullopt;
  return it->mask;
}

}  // namespace velk::graph
