#pragma once
// The owner's view of the outside-agent settings: the switches, what an agent
// application must run, the tools an agent can use with the data each needs,
// how ready the readable data is, and which preset the settings match.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velk-graph/src/agent/agent_access_presets.h"

namespace velk::graph {

// What the readiness probe found in the workspace.
struct AgentReadinessFacts {
  bool enhanced_lock_enabled = false;
  bool cards_built = false;
  bool cards_dirty = false;
  bool topics_built = false;
  bool topics_dirty = false;
  bool messages_imported = false;
  bool active_embedding_generation = false;
};

// The readiness object: four layers, whether the consent must be upgraded,
// and what blocks agents. Without probe facts the layers come from the
// settings alone.
nlohmann::ordered_json agent_access_readiness(const AgentAccessSnapshot& snapshot,
                                              const std::optional<AgentReadinessFacts>& facts);

// The tools an agent can use: every read tool that needs no knowledge
// category, with those categories left out of its optional list.
nlohmann::ordered_json agent_access_view_tools();

// The whole view. `server_command` is the absolute path of the running
// executable.
nlohmann::ordered_json build_agent_access_view(const AgentAccessSnapshot& snapshot,
                                               const nlohmann::ordered_json& readiness,
                                               std::optional<AgentAccessPreset> preset,
                                               std::string_view server_command);

}  // namespace velk::graph
