#include <gtest/gtest.h>

#include <set>
#include <string>

#include "velk-graph/src/agent/knowledge_category.h"
#include "velk-graph/src/agent/tool_policy.h"

namespace velk::graph {
namespace {

using enum KnowledgeCategory;

AgentCorpusConsent all_consent(std::uint32_t version) {
  AgentCorpusConsent c;
  c.version = version;
  c.share_profile = c.share_mail = c.share_strategy = c.share_provenance = true;
  c.owner_profile = c.owner_identifiers = c.share_connection_map = c.share_relationship_brief = true;
  c.share_expertise = c.share_message_profiles = c.share_context_memory = c.share_contacts_on_grant = true;
  c.message_corpus_version = c.topics_corpus_version = 3;
  return c;
}

AgentAccessPolicy all_policy() { return {true, true, true, true, true}; }

TEST(KnowledgeCategory, CodesLabelsAndLookupsRoundTrip) {
  std::set<std::string_view> codes;
  for (std::uint8_t b = 0; b < kKnowledgeCategoryTotal; ++b) {
    const auto category = knowledge_category_from_byte(b);
    ASSERT_TRUE(category);
    const auto code = knowledge_category_code(*category);
    EXPECT_TRUE(codes.insert(code).second) << code;
    EXPECT_EQ(knowledge_category_from_code(code), category);
  }
  EXPECT_FALSE(knowledge_category_from_byte(19));
  EXPECT_FALSE(knowledge_category_from_code("Mail"));
  EXPECT_EQ(knowledge_category_label(mail_content), "Mail");
  EXPECT_EQ(knowledge_category_label(mail_structure), "Mail");
  EXPECT_EQ(knowledge_category_code(mail_structure), "mail_structure");
  EXPECT_EQ(knowledge_category_label(connection_map), "Connection map strategies and approaches");
}

TEST(KnowledgeCategory, PermissionMatrix) {
  struct Case {
    const char* name;
    std::optional<AgentCorpusConsent> consent;
    AgentAccessPolicy policy;
    std::uint8_t mask;
    // Expected permission per category byte, 0..18.
    std::string expected;
  };
  const Case cases[] = {
      // Policy categories 1-4 hold whatever the consent says.
      {"everything shared, consent v2, full mask", all_consent(2), all_policy(), 0x0F, "1111111111111111111"},
      {"consent v1 grants no consent or mask category", all_consent(1), all_policy(), 0x0F, "0111100000000000000"},
      {"missing consent row", std::nullopt, all_policy(), 0x0F, "0111100000000000000"},
      {"mask 0 denies 15-18 only", all_consent(2), all_policy(), 0x00, "1111111111111110000"},
      {"mask bit 2 grants matches alone", all_consent(2), AgentAccessPolicy{}, 0x04,
       "1101011111111110010"},
      {"bits beyond the four categories grant nothing", all_consent(2), all_policy(), 0xF0, "1111111111111110000"},
      {"policy off, consent v2", all_consent(2), AgentAccessPolicy{true, false, false, false, false}, 0x0F,
       "1000011111111111111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EffectiveAgentConsent effective{c.policy, c.consent};
    std::string got;
    for (const auto& info : knowledge_categories()) {
      got += category_permitted_with_mask(info.category, effective, c.mask) ? '1' : '0';
      if (info.source == PermissionSource::knowledge_mask) {
        EXPECT_FALSE(category_permitted(info.category, effective)) << info.code;
      } else {
        EXPECT_EQ(category_permitted(info.category, effective),
                  category_permitted_with_mask(info.category, effective, c.mask))
            << info.code;
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(KnowledgeCategory, MailSwitchGovernsBothMailCategories) {
  auto consent = all_consent(2);
  consent.share_mail = false;
  const EffectiveAgentConsent effective{all_policy(), consent};
  EXPECT_FALSE(category_permitted(mail_content, effective));
  EXPECT_FALSE(category_permitted(mail_structure, effective));
  EXPECT_TRUE(category_permitted(profile_content, effective));
}

TEST(KnowledgeCategory, PermissionSummaryAndWithdrawal) {
  const EffectiveAgentConsent full{all_policy(), all_consent(2)};
  const auto summary = permission_summary(full);
  EXPECT_EQ(summary, (AgentPermissionSummary{true, true, true, true, true, true, true, true, true}));
  // Under a stale consent version only the plain policy switches count.
  EXPECT_EQ(permission_summary({all_policy(), all_consent(1)}),
            (AgentPermissionSummary{true, false, true, false, false, false, false, false, false}));
  // A granted corpus counts only with its policy switch on.
  EXPECT_EQ(permission_summary({AgentAccessPolicy{true, false, false, false, false}, all_consent(2)}),
            (AgentPermissionSummary{false, false, false, false, true, true, true, true, true}));

  struct Case {
    const char* name;
    AgentPermissionSummary earlier;
    AgentPermissionSummary now;
    bool still;
  };
  const AgentPermissionSummary none{};
  auto without_mail = summary;
  without_mail.share_mail = false;
  auto without_provenance = summary;
  without_provenance.share_provenance = false;
  auto only_metrics = none;
  only_metrics.share_metrics = true;
  const Case cases[] = {
      {"same", summary, summary, true},
      {"nothing before", none, summary, true},
      {"grant added", only_metrics, summary, true},
      {"mail withdrawn", summary, without_mail, false},
      {"last flag withdrawn", summary, without_provenance, false},
      {"everything withdrawn", only_metrics, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(permissions_still_granted(c.earlier, c.now), c.still);
  }
}

TEST(KnowledgeCategory, CorpusConsent) {
  auto identifiers_only = all_consent(2);
  identifiers_only.owner_profile = false;
  auto corpus_v2 = all_consent(2);
  corpus_v2.topics_corpus_version = corpus_v2.message_corpus_version = 2;
  struct Case {
    const char* name;
    EffectiveAgentConsent effective;
    const char* corpus;
    bool granted;
  };
  const Case cases[] = {
      {"topics granted", {all_policy(), all_consent(2)}, "topics", true},
      {"messages granted", {all_policy(), all_consent(2)}, "messages", true},
      {"owner profile granted", {all_policy(), all_consent(2)}, "owner_profile", true},
      {"owner identifiers granted", {all_policy(), all_consent(2)}, "owner_identifiers", true},
      {"identifiers need the profile too", {all_policy(), identifiers_only}, "owner_identifiers", false},
      {"consent v1 grants no corpus", {all_policy(), all_consent(1)}, "owner_profile", false},
      {"missing consent", {all_policy(), std::nullopt}, "topics", false},
      {"corpus version not 3", {all_policy(), corpus_v2}, "messages", false},
      {"topics switch off", {AgentAccessPolicy{true, true, false, true, true}, all_consent(2)}, "topics", false},
      {"unknown corpus", {all_policy(), all_consent(2)}, "mail", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(corpus_consented(c.effective, c.corpus), c.granted);
  }
}

TEST(KnowledgeCategory, EffectiveConsentOfEachPrincipal) {
  auto stored = all_consent(1);
  stored.share_mail = false;
  const EffectiveAgentConsent stored_view{AgentAccessPolicy{}, stored};
  const auto in_app = in_app_effective_consent(stored_view);
  ASSERT_TRUE(in_app.consent);
  EXPECT_EQ(in_app.policy, (AgentAccessPolicy{true, true, true, true, true}));
  EXPECT_EQ(in_app.consent->version, 2U);
  EXPECT_TRUE(in_app.consent->share_mail);
  EXPECT_FALSE(in_app.consent->owner_profile);
  EXPECT_FALSE(in_app.consent->owner_identifiers);
  EXPECT_FALSE(in_app.consent->share_contacts_on_grant);
  // The connection map stays only when the stored consent was current.
  EXPECT_FALSE(in_app.consent->share_connection_map);
  EXPECT_TRUE(in_app_effective_consent({AgentAccessPolicy{}, all_consent(2)}).consent->share_connection_map);
  EXPECT_TRUE(in_app_effective_consent({AgentAccessPolicy{}, std::nullopt}).consent->share_mail);

  const auto masked = masked_effective_consent({all_policy(), stored}, AgentAccessPolicy{true, false, true, false, true});
  EXPECT_EQ(masked.policy, (AgentAccessPolicy{true, false, true, false, true}));
  EXPECT_EQ(masked.consent, stored);
  EXPECT_FALSE(masked_effective_consent({AgentAccessPolicy{}, stored}, all_policy()).policy.enabled);
}

TEST(ToolPolicy, TableShapeAndLookups) {
  const auto rows = tool_policy_rows();
  ASSERT_EQ(rows.size(), 50U);
  EXPECT_EQ(rows.front().tool, "get_circle_context");
  EXPECT_EQ(rows.back().tool, "get_changes_since");
  std::set<std::string_view> names;
  for (const auto& row : rows) {
    EXPECT_TRUE(names.insert(row.tool).second) << row.tool;
    EXPECT_LE(row.corpora.size(), 2U);
    EXPECT_EQ(tool_policy_row(row.tool), &row);
  }
  EXPECT_EQ(tool_policy_row("propose_changes"), nullptr);
  EXPECT_EQ(tool_policy_row("list_proposals"), nullptr);
  EXPECT_NE(tool_policy_row("get_velk_status"), nullptr);

  const auto* memory = tool_policy_row("query_context_memory");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->required, (std::vector{context_memory, topics, message_content}));
  EXPECT_EQ(memory->optional, (std::vector{metrics, expertise}));
  EXPECT_EQ(memory->corpora, (std::vector<std::string_view>{"topics", "messages"}));
  const auto* released = tool_policy_row("get_released_contact");
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(released->required, (std::vector{strategy_content, contact_grant}));
}

TEST(ToolPolicy, OwnerProfileCorpus) {
  const auto* owner = tool_policy_row("get_owner_profile");
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(requests_owner_profile(owner->corpora));
  EXPECT_FALSE(requests_owner_profile(tool_policy_row("list_topics")->corpora));
  const std::vector<std::string_view> near{"owner_profil", "owner_profile "};
  EXPECT_FALSE(requests_owner_profile(near));
}

}  // namespace
}  // namespace velk::graph
