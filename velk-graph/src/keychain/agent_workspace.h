#pragma once
// How the agent server opens the owner's workspace: read-only, with the key
// read from the keychain and kept in the session's key slot.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <variant>

#include "velk-graph/src/keychain/workspace_keychain.h"

namespace velk::graph {

// Opens the encrypted workspace read-only with the key.
StoreResult<Store> open_workspace_read_only(const std::filesystem::path& database, WorkspaceSecret secret);

// The key the agent session last used (replaced at every open).
struct WorkspaceKeySlot {
  std::mutex mutex;
  WorkspaceSecret key;
};

struct AgentWorkspaceContext {
  std::filesystem::path database;
  KeychainSetting keychain;
  std::shared_ptr<WorkspaceKeySlot> key_slot;
};

// No workspace file to read (missing, not a regular file, or empty).
struct AgentWorkspaceUnavailable {};
inline constexpr std::string_view kAgentWorkspaceUnavailableMessage =
    "No VELK workspace was found on this computer. The owner needs to open VELK and create or import a workspace "
    "first.";

// A keychain failure arrives as a "database_key_error" store error carrying
// the keychain kind; the agent server maps both kinds of failure to its tool
// errors.
using AgentWorkspaceFailure = std::variant<AgentWorkspaceUnavailable, StoreError>;

std::expected<Store, AgentWorkspaceFailure> open_agent_workspace(const AgentWorkspaceContext& context);

}  // namespace velk::graph
