#include "agent-mcp/src/token/navigation_key.h"

#include <sys/stat.h>

#include <cerrno>

#include "velk-graph/src/ai_execution/agent_state_epoch.h"
#include "velk-graph/src/storage/blake3_helper.h"
#include "velk-graph/src/storage/key_material.h"

namespace velk::agent {

graph::StoreResult<std::string> database_file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return graph::fail(graph::StoreError::io(errno, "stat workspace file"));
  if (!S_ISREG(info.st_mode)) return graph::fail(graph::StoreErrorKind::invalid_selection);
  const std::string text = std::to_string(static_cast<std::uint64_t>(info.st_dev)) + ":" +
                           std::to_string(static_cast<std::uint64_t>(info.st_ino));
  return graph::blake3_out_hex(graph::blake3_hash(text));
}

graph::StoreResult<NavigationKey> navigation_key_for_read(graph::Connection& read,
                                                          const std::filesystem::path& database_path) {
  auto identity = database_file_identity(database_path);
  if (!identity) return graph::fail(identity.error());
  auto epoch = graph::read_agent_state_epoch(read);
  if (!epoch) return graph::fail(epoch.error());
  // The epoch is the secret behind every token: wiped once the key is made.
  const graph::SecretString secret(std::move(*epoch));
  return derive_navigation_key(secret.view(), *identity);
}

}  // namespace velk::agent
