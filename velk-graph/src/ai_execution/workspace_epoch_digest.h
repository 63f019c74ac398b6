#pragma once
// A compact number for the workspace epoch, recorded by an AI run when it
// starts and compared before its results are written: a reset or restore
// changes the epoch and so makes the run's inputs stale.
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

inline constexpr std::string_view kWorkspaceEpochDomain = "velk.ai.workspace-epoch.v1";

// The digest of an epoch text: the first 8 bytes (big-endian) of
// SHA-256(domain bytes, epoch bytes), cut to 63 bits; 0 reads as 1.
std::uint64_t workspace_epoch_value(std::string_view epoch);

// Reads the epoch of the workspace agent state row. An epoch that is not
// non-empty lower-case hexadecimal text is "schema_error"; a missing row is
// "database_error".
StoreResult<std::uint64_t> workspace_epoch_digest(Connection& connection);

}  // namespace velk::graph
