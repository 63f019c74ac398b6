#include "agent-mcp/src/server/access_gate.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "velk-graph/src/agent/agent_access_policy.h"
#include "velk-graph/src/agent_reads/owner_read_digest.h"
#include "velk-graph/src/agent_reads/snapshot_token.h"

namespace velk::agent {
namespace {

enum class FileLook : std::uint8_t { absent, present, unknown };

FileLook look_at_file(const std::filesystem::path& path, graph::FileIdentity& out) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    out = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return FileLook::present;
  }
  return errno == ENOENT ? FileLook::absent : FileLook::unknown;
}

ToolError snapshot_changed() { return new_tool_error(tool_code::snapshot_changed, kSnapshotChangedMessage); }
ToolError grant_invalid() { return new_tool_error(tool_code::grant_invalid, kGrantInvalidMessage); }

ToolStatus run_snapshot_check(const SnapshotCheck& check, const GateWorkspace& workspace, const GateLimits& limits) {
  auto session = open_gated_agent_read(*workspace.store, {}, check.expected_token, limits);
  if (!session) return tool_fail(session.error());
  const AgentReadSession& read = **session;
  if (check.expected_owner_digest) {
    auto digest = check.owner_digest ? check.owner_digest(read)
                                     : graph::digest_owner_agent_read(read.connection(), read.limits());
    if (!digest) return tool_fail(query_error_to_tool_error(digest.error()));
    if (*digest != *check.expected_owner_digest) return tool_fail(snapshot_changed());
  }
  for (const auto& further : check.checks) {
    if (auto passed = further(read); !passed) return passed;
  }
  return {};
}

ToolStatus run_contact_grant_check(const ContactGrantCheck& check, const GateWorkspace& workspace,
                                   const GateLimits& limits) {
  // Every failure here is grant_invalid: an agent holding a contact only
  // learns that it may no longer use it.
  auto session = begin_agent_read(*workspace.store, gate_query_context(limits));
  if (!session) return tool_fail(grant_invalid());
  const AgentReadSession& read = **session;
  auto lock = read_enhanced_lock_enabled(read.connection());
  if (!lock || *lock) return tool_fail(grant_invalid());
  auto access = graph::load_agent_access_snapshot(read.connection());
  if (!access || !access->policy.enabled || !access->consent || access->consent->version != 2 ||
      !access->consent->share_contacts_on_grant || !access->consent->share_strategy) {
    return tool_fail(grant_invalid());
  }
  return contact_grant_unchanged(read, check.grant_id, check.last_seen);
}

}  // namespace

graph::QueryContext gate_query_context(const GateLimits& limits) {
  CancellationTokens tokens;
  tokens.push_back(limits.cancel.own);
  for (const auto& outer : limits.cancel.outer) tokens.push_back(outer);
  return graph::QueryContext{limits.deadline, std::move(tokens)};
}

ToolResult<std::unique_ptr<AgentReadSession>> open_gated_agent_read(const graph::Store& store, std::string_view tool,
                                                                    std::string_view expected_token,
                                                                    const GateLimits& limits) {
  if (auto left = remaining_query_budget(limits.deadline, limits.cancel); !left) return tool_fail(left.error());
  auto session = begin_agent_read(store, gate_query_context(limits));
  if (!session) return tool_fail(query_error_to_tool_error(session.error()));
  auto& read = **session;
  auto lock = read_enhanced_lock_enabled(read.connection());
  if (!lock) return tool_fail(query_error_to_tool_error(lock.error()));
  if (*lock) return tool_fail(new_tool_error(tool_code::enhanced_lock_enabled, kEnhancedLockMessage));
  auto access = graph::load_agent_access_policy(read.connection());
  if (!access) return tool_fail(query_error_to_tool_error(access.error()));
  if (!access->policy.enabled) return tool_fail(new_tool_error(tool_code::access_disabled, kAccessDisabledMessage));
  // The context-memory revision joins the token of "query_context_memory"
  // once that store exists; until then every tool reads under the workspace
  // token.
  (void)tool;
  auto token = graph::read_agent_snapshot_token(read.connection(), read.file_identity(), read.limits());
  if (auto same = ensure_snapshot_unchanged(expected_token, token); !same) return tool_fail(same.error());
  return std::move(*session);
}

RecordedFileIdentity record_workspace_file(const std::filesystem::path& database) {
  RecordedFileIdentity recorded;
  switch (look_at_file(database, recorded.identity)) {
    case FileLook::absent:
      recorded.state = RecordedFileIdentity::State::absent;
      break;
    case FileLook::present:
      recorded.state = RecordedFileIdentity::State::present;
      break;
    case FileLook::unknown:
      recorded.state = RecordedFileIdentity::State::not_recorded;
      break;
  }
  return recorded;
}

bool workspace_file_unchanged(const GateWorkspace& workspace) {
  if (workspace.recorded.state == RecordedFileIdentity::State::not_recorded) return true;
  graph::FileIdentity now;
  const auto look = look_at_file(workspace.store->path(), now);
  // A file that cannot be looked at is not known to be gone; the read that
  // follows reports what is wrong with it.
  if (look != FileLook::unknown) {
    const bool was_present = workspace.recorded.state == RecordedFileIdentity::State::present;
    const bool is_present = look == FileLook::present;
    if (was_present != is_present) return false;
    if (is_present && now != workspace.recorded.identity) return false;
  }
  auto connection = workspace.store->connection();
  if (!connection) {
    const auto kind = connection.error().kind;
    return kind != graph::StoreErrorKind::database_key_error && kind != graph::StoreErrorKind::workspace_schema_obsolete;
  }
  return true;
}

ToolStatus run_access_gate(const GateRequest& request, const GateWorkspace& workspace, const GateLimits& limits) {
  if (!workspace.store || !workspace_file_unchanged(workspace)) return tool_fail(snapshot_changed());
  if (auto left = remaining_query_budget(limits.deadline, limits.cancel); !left) return tool_fail(left.error());
  if (const auto* check = std::get_if<SnapshotCheck>(&request)) return run_snapshot_check(*check, workspace, limits);
  if (const auto* goal = std::get_if<GoalReadCheck>(&request)) {
    if (!goal->open_gated_read) return tool_fail(internal_tool_error());
    return goal->open_gated_read(workspace, limits);
  }
  return run_contact_grant_check(std::get<ContactGrantCheck>(request), workspace, limits);
}

std::optional<nlohmann::ordered_json> gate_tool_access(const GateRequest& request, const GateWorkspace& workspace,
                                                       const GateLimits& limits) {
  if (auto passed = run_access_gate(request, workspace, limits); !passed) return tool_error_result(passed.error());
  return std::nullopt;
}

std::int64_t gate_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ToolStatus contact_grant_unchanged(const AgentReadSession& read, std::string_view grant_id,
                                   const graph::ContactGrantView& last_seen) {
  auto found = graph::contact_grant_lookup(read.connection(), grant_id, gate_unix_seconds());
  if (!found || !*found) return tool_fail(grant_invalid());
  // Every member, the medium included: a changed step, person or channel
  // withdraws what the agent holds.
  if (**found != last_seen) return tool_fail(grant_invalid());
  return {};
}

}  // namespace velk::agent
