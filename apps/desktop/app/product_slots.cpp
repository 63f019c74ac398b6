#include "apps/desktop/app/product_slots.h"

#include "agent-mcp/src/server/agent_mode.h"
#include "apps/desktop/gtk/src/desktop_shell.h"
#include "velk-graph/src/storage/core_dumps.h"

namespace velk::desktop {

EntrySlots product_entry_slots() {
  EntrySlots slots;
  slots.build_context = [] { return build_application_context(embedded_asset_table()); };
  slots.file_panel_probe = file_panel_probe;
  slots.desktop = start_desktop_shell;
  // First thing in every mode, before any workspace key can be read.
  slots.disable_core_dumps = [] { (void)graph::disable_core_dumps(); };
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
