#include "velk-graph/src/agent/agent_access_presets.h"

#include <array>

#include "velk-graph/src/agent/agent_consent.h"
#include "velk-graph/src/agent/knowledge_category.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 3> kPresetTexts{"minimal", "recommended", "all"};
constexpr std::uint8_t kEveryPlaceholderCategory = 0xFF;

}  // namespace

std::string_view agent_access_preset_text(AgentAccessPreset preset) {
  return kPresetTexts[static_cast<std::size_t>(preset)];
}

std::optional<AgentAccessPreset> agent_access_preset_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kPresetTexts.size(); ++i) {
    if (kPresetTexts[i] == text) return static_cast<AgentAccessPreset>(i);
  }
  return std::nullopt;
}

AgentPresetTargets preset_targets(AgentAccessPreset preset, const AgentAccessPolicy& policy,
                                  const AgentCorpusConsent& consent) {
  const bool recommended_or_all = preset != AgentAccessPreset::minimal;
  const bool all = preset == AgentAccessPreset::all;
  AgentPresetTargets t;
  t.policy.enabled = policy.enabled;
  t.policy.share_metrics = t.policy.share_topics = t.policy.share_paths = recommended_or_all;
  t.policy.share_message_content = all;

  AgentCorpusConsent& c = t.consent;
  c.version = kCurrentConsentVersion;
  c.share_profile = c.share_strategy = c.share_provenance = c.owner_profile = recommended_or_all;
  c.share_relationship_brief = c.share_expertise = recommended_or_all;
  c.share_mail = c.share_connection_map = c.share_message_profiles = all;
  c.share_context_memory = c.share_contacts_on_grant = all;
  c.owner_identifiers = all && consent.owner_identifiers && consent.version == kCurrentConsentVersion;
  c.message_corpus_version = c.topics_corpus_version = all ? kGrantedCorpusVersion : 0;
  c.updated_at = consent.updated_at;

  switch (preset) {
    case AgentAccessPreset::minimal: t.agent_redaction_mask = kEveryPlaceholderCategory; break;
    case AgentAccessPreset::recommended: t.agent_redaction_mask = kDefaultRedactionMask; break;
    case AgentAccessPreset::all: t.agent_redaction_mask = kSecretCategoryBit; break;
  }
  t.clear_knowledge_categories = preset == AgentAccessPreset::minimal;
  return t;
}

std::optional<AgentAccessPreset> match_agent_access_preset(const AgentAccessPolicy& policy,
                                                           const std::optional<AgentCorpusConsent>& consent,
                                                           std::uint8_t agent_redaction_mask,
                                                           bool knowledge_categories_granted) {
  if (!consent) return std::nullopt;
  for (const auto preset : {AgentAccessPreset::minimal, AgentAccessPreset::recommended, AgentAccessPreset::all}) {
    if (preset == AgentAccessPreset::minimal && knowledge_categories_granted) continue;
    auto target = preset_targets(preset, policy, *consent);
    if (preset == AgentAccessPreset::all) target.consent.owner_identifiers = consent->owner_identifiers;
    if (target.policy == policy && same_corpus_consent(target.consent, *consent) &&
        target.agent_redaction_mask == agent_redaction_mask) {
      return preset;
    }
  }
  return std::nullopt;
}

StoreResult<AgentAccessState> read_agent_access_state(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  Connection& c = **connection;
  if (auto begun = c.exec("BEGIN"); !begun) return fail(begun.error());
  auto read = [&]() -> StoreResult<AgentAccessState> {
    AgentAccessState state;
    auto snapshot = load_agent_access_snapshot(c);
    if (!snapshot) return fail(snapshot.error());
    state.snapshot = std::move(*snapshot);
    auto redaction = load_redaction_settings(c);
    if (!redaction) return fail(redaction.error());
    state.redaction = *redaction;
    auto mask = c.query_int64("SELECT knowledge_categories FROM workspace_agent_state WHERE id='default'");
    if (!mask) return fail(mask.error());
    state.knowledge_categories_granted = *mask != 0;
    return state;
  }();
  if (!read) {
    (void)c.exec("ROLLBACK");
    return read;
  }
  if (auto done = c.exec("COMMIT"); !done) return fail(done.error());
  return read;
}

}  // namespace velk::graph
