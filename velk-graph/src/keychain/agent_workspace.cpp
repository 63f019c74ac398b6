#include "velk-graph/src/keychain/agent_workspace.h"

#include <sys/stat.h>

#include "velk-graph/src/workspace/workspace_open.h"

namespace velk::graph {

namespace {
// The agent session holds one pooled connection for its whole life.
constexpr std::size_t kAgentIdleConnections = 1;
}  // namespace

StoreResult<Store> open_workspace_read_only(const std::filesystem::path& database, WorkspaceSecret secret) {
  auto handle = open_existing_store_handle(database, std::move(secret), kAgentIdleConnections);
  if (!handle) return handle;
  auto store = open_readonly_store(*handle);
  if (!store) return store;
  // Connections open lazily: take one now so a wrong key or an unreadable
  // file is reported here, and leave it in the pool for the first read.
  if (auto proof = store->connection(); !proof) return fail(std::move(proof.error()));
  return store;
}

std::expected<Store, AgentWorkspaceFailure> open_agent_workspace(const AgentWorkspaceContext& context) {
  struct stat info {};
  if (::stat(context.database.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    return std::unexpected(AgentWorkspaceUnavailable{});
  }
  auto store = open_keychain_store_for_workspace(context.keychain, context.database);
  auto secret = load_default_workspace_secret(*store, context.keychain.workspace_service());
  if (!secret) return std::unexpected(std::move(secret.error()));
  if (context.key_slot) {
    std::lock_guard lock(context.key_slot->mutex);
    context.key_slot->key = *secret;
  }
  auto opened = open_workspace_read_only(context.database, std::move(*secret));
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(*opened);
}

}  // namespace velk::graph
