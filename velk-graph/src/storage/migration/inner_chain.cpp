#include "velk-graph/src/storage/migration/inner_chain.h"

#include <array>

#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/contact_projection_membership.h"
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"
#include "velk-graph/src/storage/migration/ensure_apple_sources.h"
#include "velk-graph/src/storage/migration/ensure_owner_gmail.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/inner_chain_mesh_agent.h"
#include "velk-graph/src/storage/migration/inner_chain_owner_identity.h"

namespace velk::graph::schema {
namespace {

constexpr bool kAtOpen = true;
constexpr bool kHereOnly = false;

const std::array kMembers = {
    InnerChainMember{1, "hosted analysis runs and AI task run columns", kAtOpen,
                     &without_change_report<&ensure_hosted_analysis_tables>},
    InnerChainMember{2, "AI task kinds and digest columns", kAtOpen, &ensure_ai_execution_schema},
    InnerChainMember{3, "harness provider state and the named-entity span cache", kAtOpen,
                     &without_change_report<&ensure_harness_provider_tables>},
    InnerChainMember{4, "contact projection membership revision", kAtOpen, &ensure_contact_projection_membership},
    InnerChainMember{5, "owner annotation tables", kHereOnly, &create_owner_annotation_tables},
    InnerChainMember{6, "mesh invite bindings and incoming analysis", kHereOnly, &create_circle_invite_tables},
    InnerChainMember{7, "CHECK-list widenings and the Apple source tables", kHereOnly,
                     &widen_checks_and_create_apple_source_tables},
    InnerChainMember{8, "identity-identifier check", kHereOnly, &check_identity_identifier_regions},
    InnerChainMember{9, "address-book columns and owner notes", kHereOnly, &add_address_book_columns_and_owner_notes},
    InnerChainMember{10, "identity resolution policy and import history rebuild", kAtOpen,
                     &ensure_backup_history_codec},
    InnerChainMember{11, "machine contact projection and name projections", kAtOpen,
                     &ensure_contact_projection_tables},
    InnerChainMember{12, "Apple call source and the call-events view", kAtOpen,
                     &without_change_report<&ensure_apple_call_source>},
    InnerChainMember{13, "Apple chat, group member and reaction sources", kAtOpen,
                     &without_change_report<&ensure_apple_chat_tables>},
    InnerChainMember{14, "owner phone region", kHereOnly, &add_owner_phone_region},
    InnerChainMember{15, "Apple calendar source", kAtOpen, &without_change_report<&ensure_apple_calendar_source>},
    InnerChainMember{16, "strategy outcome and context triggers", kHereOnly, &create_strategy_outcome_triggers},
    InnerChainMember{17, "import attempt bookkeeping", kHereOnly, &create_import_bookkeeping_tables},
    InnerChainMember{18, "owner affiliation and labeling", kAtOpen,
                     &without_change_report<&ensure_owner_affiliation_tables>},
    InnerChainMember{19, "connection-map node positions", kAtOpen, &ensure_connection_map_tables},
    InnerChainMember{20, "agent threads and the agent route", kAtOpen, &ensure_agent_threads},
    InnerChainMember{21, "mesh request question id", kHereOnly, &check_mesh_request_question_id},
    InnerChainMember{22, "hosted engine in the agent and route lists", kHereOnly, &check_agent_engine_lists},
    InnerChainMember{23, "mesh coverage sharing and summaries", kHereOnly, &create_mesh_coverage_tables},
    InnerChainMember{24, "mail thread channel of person channel aggregates", kHereOnly, &widen_person_channel_kinds},
    InnerChainMember{25, "Gmail revision columns and classification", kAtOpen,
                     &without_change_report<&ensure_gmail_classification>},
    InnerChainMember{26, "mesh community scope", kHereOnly, &add_mesh_community_scope},
    InnerChainMember{27, "owner verdict events", kHereOnly, &create_owner_verdict_events},
    InnerChainMember{28, "agent consent share flags", kHereOnly, &add_agent_consent_share_flags},
    InnerChainMember{29, "person importance", kHereOnly, &create_person_importance_tables},
    InnerChainMember{30, "commitments", kHereOnly, &create_commitment_tables},
    InnerChainMember{31, "mail evidence assessments", kHereOnly, &create_mail_evidence_assessments},
    InnerChainMember{32, "goal classifier requests", kHereOnly, &create_goal_classifier_requests},
    InnerChainMember{33, "classifier checks", kHereOnly, &create_classifier_checks},
    InnerChainMember{34, "connection map projection state", kHereOnly, &create_connection_map_projection_state},
    InnerChainMember{35, "analytics activity slots", kHereOnly, &create_analytics_activity_slots},
    InnerChainMember{36, "mesh search coverage", kHereOnly, &create_mesh_search_coverage},
    InnerChainMember{37, "context units", kHereOnly, &create_context_units},
    InnerChainMember{38, "message profile unit staleness", kHereOnly, &create_message_profile_unit_stale_trigger},
    InnerChainMember{39, "relationship threads", kHereOnly, &create_relationship_threads},
};

}  // namespace

std::span<const InnerChainMember> inner_chain_members() { return kMembers; }

StoreStatus run_inner_chain_members(Connection& connection, std::span<const InnerChainMember> members) {
  for (const auto& member : members) {
    if (auto ran = member.run(connection); !ran) return ran;
  }
  return {};
}

StoreStatus run_inner_chain(Connection& connection) { return run_inner_chain_members(connection, kMembers); }

}  // namespace velk::graph::schema
