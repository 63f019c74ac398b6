#include "velk-graph/src/agent/agent_access_presets.h"

#include <gtest/gtest.h>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/agent/agent_consent.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using enum AgentAccessPreset;

TEST(AgentAccessPresets, TargetsMatchThemselves) {
  AgentCorpusConsent current = default_agent_consent();
  current.updated_at = 42;
  for (const auto preset : {minimal, recommended, all}) {
    SCOPED_TRACE(agent_access_preset_text(preset));
    const auto t = preset_targets(preset, AgentAccessPolicy{}, current);
    EXPECT_EQ(t.consent.updated_at, 42);
    EXPECT_EQ(t.consent.version, 2U);
    EXPECT_EQ(match_agent_access_preset(t.policy, t.consent, t.agent_redaction_mask, false), preset);
    EXPECT_EQ(agent_access_preset_from_text(agent_access_preset_text(preset)), preset);
  }
  const auto m = preset_targets(minimal, AgentAccessPolicy{}, current);
  EXPECT_EQ(m.agent_redaction_mask, 0xFF);
  EXPECT_TRUE(m.clear_knowledge_categories);
  EXPECT_EQ(preset_targets(recommended, AgentAccessPolicy{}, current).agent_redaction_mask, kDefaultRedactionMask);
  EXPECT_EQ(preset_targets(all, AgentAccessPolicy{}, current).agent_redaction_mask, kSecretCategoryBit);
}

TEST(AgentAccessPresets, MatchRules) {
  const AgentCorpusConsent base = default_agent_consent();
  const auto min = preset_targets(minimal, AgentAccessPolicy{}, base);
  const auto rec = preset_targets(recommended, AgentAccessPolicy{}, base);
  auto all_with_ids = base;
  all_with_ids.owner_profile = all_with_ids.owner_identifiers = true;
  const auto all_on = preset_targets(all, AgentAccessPolicy{}, all_with_ids);
  ASSERT_TRUE(all_on.consent.owner_identifiers);
  auto all_without_ids = all_on.consent;
  all_without_ids.owner_identifiers = false;
  auto rec_enabled = rec.policy;
  rec_enabled.enabled = !rec_enabled.enabled;
  auto rec_stamped = rec.consent;
  rec_stamped.updated_at = 777;

  struct Case {
    const char* name;
    AgentAccessPolicy policy;
    std::optional<AgentCorpusConsent> consent;
    std::uint8_t mask;
    bool knowledge;
    std::optional<AgentAccessPreset> expected;
  };
  const Case cases[] = {
      {"minimal", min.policy, min.consent, 0xFF, false, minimal},
      {"minimal with a knowledge grant", min.policy, min.consent, 0xFF, true, std::nullopt},
      {"all with identifiers", all_on.policy, all_on.consent, kSecretCategoryBit, false, all},
      {"all without identifiers", all_on.policy, all_without_ids, kSecretCategoryBit, false, all},
      {"enabled differs", rec_enabled, rec.consent, kDefaultRedactionMask, false, recommended},
      {"consent time differs", rec.policy, rec_stamped, kDefaultRedactionMask, false, recommended},
      {"default set plus private_date", rec.policy, rec.consent, 0xFF, false, std::nullopt},
      {"missing consent", rec.policy, std::nullopt, kDefaultRedactionMask, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_agent_access_preset(c.policy, c.consent, c.mask, c.knowledge), c.expected);
  }
}

TEST(AgentAccessPresets, NewWorkspaceState) {
  velk::testing::TempDir dir;
  Store store = test::make_current_workspace(dir);
  auto state = read_agent_access_state(store);
  ASSERT_TRUE(state) << state.error().describe();
  EXPECT_FALSE(state->knowledge_categories_granted);
  ASSERT_TRUE(state->snapshot.consent);
  // A new workspace: metrics and paths on, nothing consented, the default redaction set.
  EXPECT_EQ(match_agent_access_preset(state->snapshot.policy, state->snapshot.consent, state->redaction.mcp_mask,
                                      state->knowledge_categories_granted),
            std::nullopt);
}

}  // namespace
}  // namespace velk::graph
