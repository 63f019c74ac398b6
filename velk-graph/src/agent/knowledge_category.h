#pragma once
// The closed list of data categories an outside agent may be shown or denied,
// with their wire codes, the labels refusals show, and the one switch each is
// governed by. Tool policy, refusals, the access view and the scope answer
// all read this one table so they cannot disagree.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velk-graph/src/agent/agent_access_policy.h"

namespace velk::graph {

enum class KnowledgeCategory : std::uint8_t {
  context_memory = 0,
  metrics = 1,
  topics = 2,
  paths = 3,
  message_content = 4,
  profile_content = 5,
  mail_content = 6,
  strategy_content = 7,
  source_provenance = 8,
  connection_map = 9,
  relationship_brief = 10,
  expertise = 11,
  message_profiles = 12,
  mail_structure = 13,
  contact_grant = 14,
  introductions = 15,
  requests_and_offers = 16,
  matches = 17,
  company_roles = 18,
};

inline constexpr std::size_t kKnowledgeCategoryTotal = 19;
// Categories from this one on are governed by the knowledge mask of the agent
// state (bit n - 15 for category n), not by the policy or the consent.
inline constexpr std::uint8_t kFirstMaskedCategory = 15;
// The consent version whose switches count; any other version grants nothing.
inline constexpr std::uint32_t kCurrentConsentVersion = 2;
// The corpus consent version that grants a corpus.
inline constexpr std::uint32_t kGrantedCorpusVersion = 3;

// Where a category's permission comes from.
enum class PermissionSource : std::uint8_t { policy, consent, knowledge_mask };

struct KnowledgeCategoryInfo {
  KnowledgeCategory category;
  std::string_view code;
  std::string_view label;
  PermissionSource source;
};

const std::array<KnowledgeCategoryInfo, kKnowledgeCategoryTotal>& knowledge_categories();
const KnowledgeCategoryInfo& knowledge_category_info(KnowledgeCategory category);
std::string_view knowledge_category_code(KnowledgeCategory category);
std::string_view knowledge_category_label(KnowledgeCategory category);
std::optional<KnowledgeCategory> knowledge_category_from_code(std::string_view code);
// Category by byte value; nothing outside 0..18.
std::optional<KnowledgeCategory> knowledge_category_from_byte(std::uint8_t value);

// The switches one query decides categories by. A missing consent row counts
// as every switch off and version 0.
struct EffectiveAgentConsent {
  AgentAccessPolicy policy;
  std::optional<AgentCorpusConsent> consent;
};

// Categories 1-4 follow their policy switch alone; categories 0 and 5-14
// follow their consent switch and only under the current consent version;
// categories 15-18 are never decided here (the knowledge mask decides them).
bool category_permitted(KnowledgeCategory category, const EffectiveAgentConsent& effective);
// The same, with categories 15-18 decided by the knowledge mask under the
// current consent version.
bool category_permitted_with_mask(KnowledgeCategory category, const EffectiveAgentConsent& effective,
                                  std::uint8_t knowledge_mask);

bool consent_version_current(const std::optional<AgentCorpusConsent>& consent);
// Whether the owner consented to an expanded corpus: only under the current
// consent version; "topics" and "messages" need their corpus version and
// their policy switch, "owner_identifiers" needs "owner_profile" as well.
// Any other name is never consented.
bool corpus_consented(const EffectiveAgentConsent& effective, std::string_view corpus);

// The owner's own in-app assistant sees the full default, not the outside
// agent settings: every share on but the owner's profile, identifiers and
// contacts on grant; the connection map only when the stored consent is
// current; every policy switch on.
EffectiveAgentConsent in_app_effective_consent(const EffectiveAgentConsent& stored);
// An outside agent: each stored policy switch ANDed with the caller's mask.
EffectiveAgentConsent masked_effective_consent(const EffectiveAgentConsent& stored, const AgentAccessPolicy& mask);

// The permissions a query or cursor was made under, taken again before an
// answer leaves so a withdrawal in between is noticed.
struct AgentPermissionSummary {
  bool share_metrics = false;
  bool topics_corpus = false;  // share_topics and the "topics" corpus
  bool share_paths = false;
  bool messages_corpus = false;  // share_message_content and the "messages" corpus
  bool share_mail = false;
  bool share_profile = false;
  bool share_strategy = false;
  bool share_connection_map = false;
  bool share_provenance = false;
  bool operator==(const AgentPermissionSummary&) const = default;
};

AgentPermissionSummary permission_summary(const EffectiveAgentConsent& effective);
// True when nothing granted in `earlier` is withdrawn in `now` (grants may
// have been added).
bool permissions_still_granted(const AgentPermissionSummary& earlier, const AgentPermissionSummary& now);

}  // namespace velk::graph
