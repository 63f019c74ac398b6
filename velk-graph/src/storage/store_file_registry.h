#pragma once
// The process-wide registry of per-file shared state: every store opened on
// the same database file in this process receives the same `ImportGate` (the
// writer gate, the import flags and the writer outcome counters) while any of
// them is alive. The registry holds each state weakly, so the last store of a
// file to go takes the state with it; the next opening gets a new one.
#include <cstddef>
#include <filesystem>
#include <memory>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class ImportGate;

// The shared state of the file at `database_path`. The registry key is the
// canonical form of the path's parent directory ("." when the path has none)
// joined with the file name, so different spellings of one file (relative,
// through links, with "." or ".." parts) share one state. The parent
// directory must exist.
//
// Fails with "invalid_selection" when the path names no file (empty, ".",
// ".." or ending in a separator), "io_error" when the parent directory cannot
// be canonicalised, "internal_error" when the registry cannot record the entry.
StoreResult<std::shared_ptr<ImportGate>> store_file_registry(const std::filesystem::path& database_path);

// The registry key of `database_path` (see above).
StoreResult<std::filesystem::path> store_file_registry_key(const std::filesystem::path& database_path);

// Entries whose state is still alive (for tests and diagnostics).
std::size_t live_store_file_registry_entries();

}  // namespace velk::graph
