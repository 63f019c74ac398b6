#include "apps/desktop/app/product_slots.h"

namespace velk::desktop {

EntrySlots product_entry_slots() {
  EntrySlots slots;
  slots.build_context = [] { return build_application_context(embedded_asset_table()); };
  // Slot for the storage layer's function that turns core dumps off before a
  // workspace key is read: slots.disable_core_dumps = ...;
  return slots;
}

}  // namespace velk::desktop
