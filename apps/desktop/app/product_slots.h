#pragma once
// The mode bodies of the shipped executable. Each owning subsystem fills its
// slot here as it lands; an empty slot answers "velk: not_implemented".
#include "apps/desktop/src/entry/process_entry.h"

namespace velk::desktop {

EntrySlots product_entry_slots();

}  // namespace velk::desktop
