#include "velk-graph/src/agent/knowledge_category.h"

namespace velk::graph {
namespace {

using enum KnowledgeCategory;
using enum PermissionSource;

constexpr std::array<KnowledgeCategoryInfo, kKnowledgeCategoryTotal> kCategories{{
    {context_memory, "context_memory", "Context memory", consent},
    {metrics, "metrics", "Relationship metrics", policy},
    {topics, "topics", "Conversation topics", policy},
    {paths, "paths", "Connection paths", policy},
    {message_content, "message_content", "Message content", policy},
    {profile_content, "profile_content", "People cards", consent},
    {mail_content, "mail_content", "Mail", consent},
    {strategy_content, "strategy_content", "Goals and plans", consent},
    {source_provenance, "source_provenance", "Contact provenance", consent},
    {connection_map, "connection_map", "Connection map strategies and approaches", consent},
    {relationship_brief, "relationship_brief", "Relationship briefs", consent},
    {expertise, "expertise", "Expertise profiles", consent},
    {message_profiles, "message_profiles", "Who talks about a subject", consent},
    // Mail structure shares the mail switch and its label.
    {mail_structure, "mail_structure", "Mail", consent},
    {contact_grant, "contact_grant", "Contacts on permission", consent},
    {introductions, "introductions", "Introductions", knowledge_mask},
    {requests_and_offers, "requests_and_offers", "Requests and offers", knowledge_mask},
    {matches, "matches", "Matches", knowledge_mask},
    {company_roles, "company_roles", "Company roles", knowledge_mask},
}};

constexpr bool table_in_byte_order() {
  for (std::size_t i = 0; i < kCategories.size(); ++i) {
    if (static_cast<std::size_t>(kCategories[i].category) != i) return false;
  }
  return true;
}
static_assert(table_in_byte_order());

bool consent_switch(KnowledgeCategory category, const AgentCorpusConsent& c) {
  switch (category) {
    case context_memory: return c.share_context_memory;
    case profile_content: return c.share_profile;
    case mail_content:
    case mail_structure: return c.share_mail;
    case strategy_content: return c.share_strategy;
    case source_provenance: return c.share_provenance;
    case connection_map: return c.share_connection_map;
    case relationship_brief: return c.share_relationship_brief;
    case expertise: return c.share_expertise;
    case message_profiles: return c.share_message_profiles;
    case contact_grant: return c.share_contacts_on_grant;
    default: return false;
  }
}

bool policy_switch(KnowledgeCategory category, const AgentAccessPolicy& p) {
  switch (category) {
    case metrics: return p.share_metrics;
    case topics: return p.share_topics;
    case paths: return p.share_paths;
    case message_content: return p.share_message_content;
    default: return false;
  }
}

}  // namespace

const std::array<KnowledgeCategoryInfo, kKnowledgeCategoryTotal>& knowledge_categories() { return kCategories; }

const KnowledgeCategoryInfo& knowledge_category_info(KnowledgeCategory category) {
  return kCategories[static_cast<std::size_t>(category)];
}
std::string_view knowledge_category_code(KnowledgeCategory category) { return knowledge_category_info(category).code; }
std::string_view knowledge_category_label(KnowledgeCategory category) {
  return knowledge_category_info(category).label;
}

std::optional<KnowledgeCategory> knowledge_category_from_code(std::string_view code) {
  for (const auto& info : kCategories) {
    if (info.code == code) return info.category;
  }
  return std::nullopt;
}

std::optional<KnowledgeCategory> knowledge_category_from_byte(std::uint8_t value) {
  if (value >= kKnowledgeCategoryTotal) return std::nullopt;
  return static_cast<KnowledgeCategory>(value);
}

bool consent_version_current(const std::optional<AgentCorpusConsent>& consent) {
  return consent && consent->version == kCurrentConsentVersion;
}
bool corpus_consented(const EffectiveAgentConsent& effective, std::string_view corpus) {
  if (!consent_version_current(effective.consent)) return false;
  const auto& c = *effective.consent;
  if (corpus == "topics") return c.topics_corpus_version == kGrantedCorpusVersion && effective.policy.share_topics;
  if (corpus == "messages") {
    return c.message_corpus_version == kGrantedCorpusVersion && effective.policy.share_message_content;
  }
  if (corpus == "owner_profile") return c.owner_profile;
  if (corpus == "owner_identifiers") return c.owner_profile && c.owner_identifiers;
  return false;
}

EffectiveAgentConsent in_app_effective_consent(const EffectiveAgentConsent& stored) {
  AgentCorpusConsent c = stored.consent.value_or(AgentCorpusConsent{});
  const bool stored_current = consent_version_current(stored.consent);
  c.version = kCurrentConsentVersion;
  c.message_corpus_version = kGrantedCorpusVersion;
  c.topics_corpus_version = kGrantedCorpusVersion;
  c.share_profile = c.share_mail = c.share_strategy = c.share_provenance = true;
  c.share_relationship_brief = c.share_expertise = c.share_message_profiles = c.share_context_memory = true;
  c.owner_profile = c.owner_identifiers = c.share_contacts_on_grant = false;
  c.share_connection_map = stored_current && c.share_connection_map;
  return {AgentAccessPolicy{true, true, true, true, true}, c};
}

EffectiveAgentConsent masked_effective_consent(const EffectiveAgentConsent& stored, const AgentAccessPolicy& mask) {
  EffectiveAgentConsent out = stored;
  out.policy.enabled = stored.policy.enabled && mask.enabled;
  out.policy.share_metrics = stored.policy.share_metrics && mask.share_metrics;
  out.policy.share_topics = stored.policy.share_topics && mask.share_topics;
  out.policy.share_paths = stored.policy.share_paths && mask.share_paths;
  out.policy.share_message_content = stored.policy.share_message_content && mask.share_message_content;
  return out;
}

bool category_permitted(KnowledgeCategory category, const EffectiveAgentConsent& effective) {
  switch (knowledge_category_info(category).source) {
    case policy: return policy_switch(category, effective.policy);
    case consent:
      return consent_version_current(effective.consent) && consent_switch(category, *effective.consent);
    case knowledge_mask: return false;
  }
  return false;
}

bool category_permitted_with_mask(KnowledgeCategory category, const EffectiveAgentConsent& effective,
                                  std::uint8_t mask) {
  if (knowledge_category_info(category).source != PermissionSource::knowledge_mask) {
    return category_permitted(category, effective);
  }
  const unsigned bit = static_cast<unsigned>(category) - kFirstMaskedCategory;
  return consent_version_current(effective.consent) && ((mask >> bit) & 1U) != 0;
}

AgentPermissionSummary permission_summary(const EffectiveAgentConsent& effective) {
  AgentPermissionSummary s;
  s.share_metrics = effective.policy.share_metrics;
  s.topics_corpus = effective.policy.share_topics && corpus_consented(effective, "topics");
  s.share_paths = effective.policy.share_paths;
  s.messages_corpus = effective.policy.share_message_content && corpus_consented(effective, "messages");
  if (consent_version_current(effective.consent)) {
    const auto& c = *effective.consent;
    s.share_mail = c.share_mail;
    s.share_profile = c.share_profile;
    s.share_strategy = c.share_strategy;
    s.share_connection_map = c.share_connection_map;
    s.share_provenance = c.share_provenance;
  }
  return s;
}

bool permissions_still_granted(const AgentPermissionSummary& earlier, const AgentPermissionSummary& now) {
  const std::array<std::pair<bool, bool>, 9> flags{{
      {earlier.share_metrics, now.share_metrics},
      {earlier.topics_corpus, now.topics_corpus},
      {earlier.share_paths, now.share_paths},
      {earlier.messages_corpus, now.messages_corpus},
      {earlier.share_mail, now.share_mail},
      {earlier.share_profile, now.share_profile},
      {earlier.share_strategy, now.share_strategy},
      {earlier.share_connection_map, now.share_connection_map},
      {earlier.share_provenance, now.share_provenance},
  }};
  for (const auto& [before, after] : flags) {
    if (before && !after) return false;
  }
  return true;
}

}  // namespace velk::graph
