#include "apps/desktop/app/product_slots.h"

#include <iostream>

#include "agent-mcp/src/server/agent_mode.h"
#include "apps/desktop/gtk/src/desktop_shell.h"
#include "apps/desktop/src/tool_modes/cards_llm_tool.h"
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
    inputs.key_source = agent::keychain_workspace_key_source(std::string(call.bundle_id));
    return agent::run_agent_server_mode(inputs);
  };
  slots.cards_llm = [](const ModeCall& call) {
    return run_cards_llm_tool(call, unimplemented_cards_llm_batch(), std::cout, std::cerr);
  };
  return slots;
}

}  // namespace velk::desktop
