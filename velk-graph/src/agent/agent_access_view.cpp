#include "velk-graph/src/agent/agent_access_view.h"

#include <algorithm>
#include <string>

#include "velk-graph/src/agent/agent_consent.h"
#include "velk-graph/src/agent/knowledge_category.h"
#include "velk-graph/src/agent/tool_policy.h"

namespace velk::graph {
namespace {

bool is_knowledge_mask_category(KnowledgeCategory category) {
  return knowledge_category_info(category).source == PermissionSource::knowledge_mask;
}

nlohmann::ordered_json layer(std::string_view name, std::string_view status, std::string_view reason) {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["status"] = status;
  out["reason"] = reason;
  return out;
}

struct LayerRule {
  std::string_view name;
  bool permitted;
  std::string_view withheld_reason;
};

}  // namespace

nlohmann::ordered_json agent_access_readiness(const AgentAccessSnapshot& snapshot,
                                              const std::optional<AgentReadinessFacts>& facts) {
  const AgentCorpusConsent c = snapshot.consent.value_or(AgentCorpusConsent{});
  const AgentAccessPolicy& p = snapshot.policy;
  const bool base = snapshot.consent && c.version == kCurrentConsentVersion && p.enabled;
  const bool messages = base && p.share_message_content && c.message_corpus_version == kGrantedCorpusVersion;
  const LayerRule rules[] = {
      {"profile_cards", base && c.share_profile, "policy_or_consent_withheld"},
      {"derived_topics", base && p.share_topics && c.topics_corpus_version == kGrantedCorpusVersion,
       "policy_or_consent_withheld"},
      {"message_fts", messages, "policy_or_consent_withheld"},
      {"semantic_generation", messages, "message_corpus_withheld"},
  };
  const auto corpus_ok = [](std::uint32_t v) { return v == 0 || v == kGrantedCorpusVersion; };

  nlohmann::ordered_json layers = nlohmann::ordered_json::array();
  nlohmann::ordered_json block = nullptr;
  if (facts && facts->enhanced_lock_enabled) {
    for (const auto& rule : rules) layers.push_back(layer(rule.name, "withheld", "enhanced_lock_enabled"));
    block = "enhanced_lock_enabled";
  } else {
    if (!facts) block = "security_state_unavailable";
    for (const auto& rule : rules) {
      if (!rule.permitted) {
        layers.push_back(layer(rule.name, "withheld", rule.withheld_reason));
      } else if (!facts) {
        layers.push_back(layer(rule.name, "unknown", "readiness_probe_unavailable"));
      } else if (rule.name == "profile_cards") {
        layers.push_back(!facts->cards_built  ? layer(rule.name, "not_indexed", "cards_not_built")
                         : facts->cards_dirty ? layer(rule.name, "stale", "cards_revision_dirty")
                                              : layer(rule.name, "ready", "materialized_and_current"));
      } else if (rule.name == "derived_topics") {
        layers.push_back(!facts->topics_built  ? layer(rule.name, "not_indexed", "topics_not_built")
                         : facts->topics_dirty ? layer(rule.name, "stale", "derived_revision_dirty")
                                               : layer(rule.name, "ready", "materialized_and_current"));
      } else if (rule.name == "message_fts") {
        layers.push_back(facts->messages_imported ? layer(rule.name, "unknown", "fts_state_not_exposed")
                                                  : layer(rule.name, "not_indexed", "message_corpus_not_imported"));
      } else {
        layers.push_back(facts->active_embedding_generation
                             ? layer(rule.name, "unknown", "mcp_runtime_checked_on_agent_start")
                             : layer(rule.name, "not_indexed", "no_active_generation"));
      }
    }
  }
  nlohmann::ordered_json out;
  out["layers"] = std::move(layers);
  out["consentUpgradeRequired"] = !(snapshot.consent && c.version == kCurrentConsentVersion &&
                                    corpus_ok(c.message_corpus_version) && corpus_ok(c.topics_corpus_version));
  out["blockReason"] = std::move(block);
  return out;
}

nlohmann::ordered_json agent_access_view_tools() {
  nlohmann::ordered_json tools = nlohmann::ordered_json::array();
  for (const auto& row : tool_policy_rows()) {
    if (std::any_of(row.required.begin(), row.required.end(), is_knowledge_mask_category)) continue;
    nlohmann::ordered_json tool;
    tool["name"] = row.tool;
    nlohmann::ordered_json requires_list = nlohmann::ordered_json::array();
    for (const auto category : row.required) requires_list.push_back(knowledge_category_code(category));
    nlohmann::ordered_json optional_list = nlohmann::ordered_json::array();
    for (const auto category : row.optional) {
      if (!is_knowledge_mask_category(category)) optional_list.push_back(knowledge_category_code(category));
    }
    tool["requires"] = std::move(requires_list);
    tool["optional"] = std::move(optional_list);
    if (!row.corpora.empty()) tool["corpus"] = row.corpora[0];
    if (row.corpora.size() > 1) tool["additionalCorpus"] = row.corpora[1];
    tools.push_back(std::move(tool));
  }
  return tools;
}

nlohmann::ordered_json build_agent_access_view(const AgentAccessSnapshot& snapshot,
                                               const nlohmann::ordered_json& readiness,
                                               std::optional<AgentAccessPreset> preset,
                                               std::string_view server_command) {
  const AgentAccessPolicy& p = snapshot.policy;
  const AgentCorpusConsent c = snapshot.consent.value_or(default_agent_consent());
  nlohmann::ordered_json policy;
  policy["enabled"] = p.enabled;
  policy["shareMetrics"] = p.share_metrics;
  policy["shareTopics"] = p.share_topics;
  policy["sharePaths"] = p.share_paths;
  policy["shareMessageContent"] = p.share_message_content;
  nlohmann::ordered_json consent;
  consent["version"] = c.version;
  consent["shareProfile"] = c.share_profile;
  consent["shareMail"] = c.share_mail;
  consent["shareStrategy"] = c.share_strategy;
  consent["shareProvenance"] = c.share_provenance;
  consent["ownerProfile"] = c.owner_profile;
  consent["ownerIdentifiers"] = c.owner_identifiers;
  consent["shareConnectionMap"] = c.share_connection_map;
  consent["shareRelationshipBrief"] = c.share_relationship_brief;
  consent["shareExpertise"] = c.share_expertise;
  consent["shareMessageProfiles"] = c.share_message_profiles;
  consent["shareContextMemory"] = c.share_context_memory;
  consent["shareContactsOnGrant"] = c.share_contacts_on_grant;
  consent["messageCorpusVersion"] = c.message_corpus_version;
  consent["topicsCorpusVersion"] = c.topics_corpus_version;
  consent["updatedAt"] = c.updated_at;
  nlohmann::ordered_json server;
  server["name"] = "velk";
  server["command"] = server_command;
  server["args"] = nlohmann::ordered_json::array({"mcp"});

  nlohmann::ordered_json view;
  view["revision"] = agent_access_revision_token(snapshot);
  view["policy"] = std::move(policy);
  view["consent"] = std::move(consent);
  view["updatedAt"] = snapshot.updated_at;
  view["server"] = std::move(server);
  view["tools"] = agent_access_view_tools();
  view["readiness"] = readiness;
  view["preset"] = preset ? nlohmann::ordered_json(agent_access_preset_text(*preset)) : nlohmann::ordered_json(nullptr);
  return view;
}

}  // namespace velk::graph
