#pragma once
// The owner's commands for outside-agent access: "agent_access_get",
// "agent_access_update" and "agent_access_corpus_consent_update". All three
// answer the same access view, read after any edit committed, so the
// settings page always redraws from the stored state.
#include <memory>

#include "apps/desktop/src/dispatch/command_registry.h"
#include "velk-graph/src/agent/agent_access_view.h"
#include "velk-graph/src/storage/store.h"

namespace velk::desktop {

// The snapshot, readiness and preset of the view, read from `store`. A failed
// settings read is the command's error; a failed preset read leaves the
// preset null; readiness facts come from a probe of the security state.
struct AgentAccessViewState {
  graph::AgentAccessSnapshot snapshot;
  nlohmann::ordered_json readiness;
  std::optional<graph::AgentAccessPreset> preset;
};
graph::StoreResult<AgentAccessViewState> read_agent_access_view_state(const graph::Store& store);

// The absolute path of the running executable, or nothing when it cannot be
// read or is not UTF-8.
std::optional<std::string> running_executable_path();

// The commands find the open workspace in the set-up's `WorkspaceSlot`;
// without one they answer "workspace_unavailable".
void register_agent_access_commands(CommandRegistry& registry);

}  // namespace velk::desktop
