#pragma once
// Keeping workspace keys out of core files. A process that will hold a
// workspace key calls this at the start of its entry point, before any key is
// read (from the keychain, a key file or the environment).
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// Makes the process non-dumpable (no core file, no attaching by other
// processes of the same account) and sets the core-file size limit, soft and
// hard, to zero. "io_error" when either cannot be set; the caller should not
// read a key then.
StoreStatus disable_core_dumps();

}  // namespace velk::graph
