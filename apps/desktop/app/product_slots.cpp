#include "apps/desktop/app/product_slots.h"

#include <iostream>

#include "apps/desktop/src/tool_modes/cards_llm_tool.h"

namespace velk::desktop {

EntrySlots product_entry_slots() {
  EntrySlots slots;
  slots.build_context = [] { return build_application_context(embedded_asset_table()); };
  // Slot for the storage layer's function that turns core dumps off before a
  // workspace key is read: slots.disable_core_dumps = ...;
  slots.cards_llm = [](const ModeCall& call) {
    return run_cards_llm_tool(call, unimplemented_cards_llm_batch(), std::cout, std::cerr);
  };
  return slots;
}

}  // namespace velk::desktop
