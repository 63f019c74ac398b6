#pragma once
// The three ready-made settings for outside agents, what each sets, and the
// rule by which the current settings are said to match one.
#include <cstdint>
#include <optional>
#include <string_view>

#include "velk-graph/src/agent/agent_access_policy.h"
#include "velk-graph/src/settings/redaction_settings.h"

namespace velk::graph {

enum class AgentAccessPreset : std::uint8_t { minimal = 0, recommended = 1, all = 2 };
std::string_view agent_access_preset_text(AgentAccessPreset preset);
std::optional<AgentAccessPreset> agent_access_preset_from_text(std::string_view text);

struct AgentPresetTargets {
  AgentAccessPolicy policy;
  AgentCorpusConsent consent;
  std::uint8_t agent_redaction_mask = 0;
  bool clear_knowledge_categories = false;
};

// What applying `preset` sets. `enabled` stays as it is; "all" keeps the
// owner's identifiers only when they are on now under the current contract.
// The target consent keeps the current consent's time until written.
AgentPresetTargets preset_targets(AgentAccessPreset preset, const AgentAccessPolicy& policy,
                                  const AgentCorpusConsent& consent);

// The first preset the settings equal ("minimal" never while a knowledge
// category is granted); `enabled` and the consent's time are not compared.
std::optional<AgentAccessPreset> match_agent_access_preset(const AgentAccessPolicy& policy,
                                                           const std::optional<AgentCorpusConsent>& consent,
                                                           std::uint8_t agent_redaction_mask,
                                                           bool knowledge_categories_granted);

struct AgentAccessState {
  AgentAccessSnapshot snapshot;
  RedactionSettings redaction;
  bool knowledge_categories_granted = false;
};

// The snapshot, the redaction sets and whether a knowledge category is
// granted, in one read transaction on a pooled connection.
StoreResult<AgentAccessState> read_agent_access_state(const Store& store);

}  // namespace velk::graph
