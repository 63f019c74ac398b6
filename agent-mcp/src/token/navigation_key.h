#pragma once
// Where the navigation key of one agent query comes from: the workspace's
// agent epoch (replaced by a reset, so every earlier token dies) and the
// identity of the database file (a replaced or moved file kills them too).
#include <filesystem>
#include <string>

#include "agent-mcp/src/token/sealed_token.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::agent {

// 64 lowercase hex digits of BLAKE3 over "<device>:<inode>" of the file.
// "io_error" when the file cannot be examined, "invalid_selection" when it
// is not a regular file.
graph::StoreResult<std::string> database_file_identity(const std::filesystem::path& path);

// The navigation key of a query reading `read`, the agent read of the
// workspace file `database_path`.
graph::StoreResult<NavigationKey> navigation_key_for_read(graph::Connection& read,
                                                          const std::filesystem::path& database_path);

}  // namespace velk::agent
