#include "apps/desktop/app/product_slots.h"

#include "apps/desktop/gtk/src/desktop_shell.h"

namespace velk::desktop {

EntrySlots product_entry_slots() {
  EntrySlots slots;
  slots.build_context = [] { return build_application_context(embedded_asset_table()); };
  slots.file_panel_probe = file_panel_probe;
  slots.desktop = start_desktop_shell;
  // Slot for the storage layer's function that turns core dumps off before a
  // workspace key is read: slots.disable_core_dumps = ...;
  return slots;
}

}  // namespace velk::desktop
