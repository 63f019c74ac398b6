#include "agent-mcp/src/token/navigation_key.h"

#include "velk-graph/src/agent_reads/agent_read_session.h"
#include "velk-graph/src/ai_execution/agent_state_epoch.h"
#include "velk-graph/src/storage/key_material.h"

namespace velk::agent {

graph::StoreResult<std::string> database_file_identity(const std::filesystem::path& path) {
  return graph::workspace_file_identity(path);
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
