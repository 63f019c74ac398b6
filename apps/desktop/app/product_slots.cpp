#include "apps/desktop/app/product_slots.h"

#include "agent-mcp/src/server/agent_mode.h"

namespace velk::desktop {

EntrySlots product_entry_slots() {
  EntrySlots slots;
  slots.build_context = [] { return build_application_context(embedded_asset_table()); };
  // Slot for the storage layer's function that turns core dumps off before a
  // workspace key is read: slots.disable_core_dumps = ...;
  slots.agent_server = [](const ModeCall& call) {
    agent::AgentModeInputs inputs;
    inputs.bundle_id = std::string(call.bundle_id);
    inputs.env = call.env;
    // The system keychain is not wired in yet: without it the workspace is
    // never opened and the status tool reports what the file system shows.
    inputs.key_source = agent::unavailable_workspace_key_source();
    return agent::run_agent_server_mode(inputs);
  };
  return slots;
}

}  // namespace velk::desktop
