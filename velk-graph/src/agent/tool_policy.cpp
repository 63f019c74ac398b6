#include "velk-graph/src/agent/tool_policy.h"

namespace velk::graph {
namespace {

using enum KnowledgeCategory;

const std::vector<ToolPolicyRow>& rows() {
  // "propose_changes" and "list_proposals" write and have no row: they are
  // neither logged as reads nor listed in the scope answer.
  static const std::vector<ToolPolicyRow> table{
      {"get_circle_context", {}, {}, {}},
      {"get_circle_task", {}, {}, {}},
      {"query_context_memory", {context_memory, topics, message_content}, {metrics, expertise}, {kCorpusTopics, kCorpusMessages}},
      {"search_people", {}, {metrics, profile_content, introductions, requests_and_offers, company_roles}, {}},
      {"get_person", {}, {metrics, topics, message_content, profile_content, relationship_brief, expertise, introductions, requests_and_offers, company_roles}, {}},
      {"find_connection_path", {paths}, {metrics}, {}},
      {"get_workspace_scope", {}, {metrics}, {}},
      {"search_messages", {message_content}, {metrics}, {kCorpusMessages}},
      {"get_message_context", {message_content}, {}, {kCorpusMessages}},
      {"get_evidence", {}, {}, {}},
      {"list_projects_goals", {strategy_content}, {}, {}},
      {"find_people_for_goal", {strategy_content, profile_content}, {metrics, message_content, mail_content, expertise, introductions, requests_and_offers, company_roles}, {}},
      {"get_goal_plan", {strategy_content}, {profile_content, metrics, message_content, mail_content, paths}, {}},
      {"list_goal_outcomes", {strategy_content}, {message_content, mail_content}, {}},
      {"list_topics", {topics}, {metrics}, {kCorpusTopics}},
      {"find_people_for_topic", {topics}, {metrics, message_content}, {kCorpusTopics}},
      {"find_people_talking_about", {message_profiles}, {}, {}},
      {"search_mail", {mail_content}, {introductions, requests_and_offers}, {}},
      {"get_mail", {mail_content}, {introductions, requests_and_offers}, {}},
      {"get_person_sources", {source_provenance}, {}, {}},
      {"search_knowledge", {}, {profile_content, topics, message_content, mail_content, strategy_content}, {}},
      {"get_owner_profile", {}, {}, {kCorpusOwnerProfile}},
      {"find_approaches", {connection_map}, {metrics, paths}, {}},
      {"get_connection_map", {connection_map}, {metrics, paths}, {}},
      {"get_group_entries", {connection_map}, {metrics, paths}, {}},
      {"list_ask_threads", {strategy_content}, {}, {}},
      {"get_waiting", {strategy_content}, {introductions}, {}},
      {"list_intros", {introductions}, {}, {}},
      {"list_requests", {requests_and_offers}, {}, {}},
      {"find_matches", {matches}, {}, {}},
      {"get_company", {company_roles}, {}, {}},
      {"list_mail_topics", {mail_structure}, {}, {}},
      {"get_mail_topic", {mail_structure}, {}, {}},
      {"get_mail_case", {mail_content}, {}, {}},
      {"list_mail_tasks", {mail_structure}, {}, {}},
      {"list_mail_handoffs", {mail_content}, {}, {}},
      {"get_mail_handoff", {mail_content}, {}, {}},
      {"get_velk_status", {}, {}, {}},
      {"suggest_goals", {strategy_content}, {}, {}},
      {"list_goals", {strategy_content}, {}, {}},
      {"get_goal", {strategy_content}, {}, {}},
      {"parse_goal", {strategy_content}, {}, {}},
      {"preview_goal", {strategy_content}, {}, {}},
      {"get_next_actions", {strategy_content}, {}, {}},
      {"explain_path", {strategy_content, connection_map}, {}, {}},
      {"get_goal_map", {strategy_content, connection_map}, {}, {}},
      {"get_person_in_goal", {strategy_content}, {}, {}},
      {"get_step_brief", {strategy_content}, {connection_map}, {}},
      {"get_released_contact", {strategy_content, contact_grant}, {}, {}},
      {"get_changes_since", {strategy_content}, {}, {}},
  };
  return table;
}

}  // namespace

std::span<const ToolPolicyRow> tool_policy_rows() { return rows(); }

const ToolPolicyRow* tool_policy_row(std::string_view tool) {
  for (const auto& row : rows()) {
    if (row.tool == tool) return &row;
  }
  return nullptr;
}

bool requests_owner_profile(std::span<const std::string_view> corpora) {
  for (const auto name : corpora) {
    if (name == kCorpusOwnerProfile) return true;
  }
  return false;
}

}  // namespace velk::graph
