#pragma once
// The owner's access gate: every workspace-reading answer passes it before it
// leaves the agent server. It re-reads the owner's current settings (access
// on, enhanced lock off), confirms that the workspace is still the file and
// the state the answer was read from, and, for a released contact, that the
// grant still stands unchanged. A pure check: it opens its own short read,
// reads, closes it and changes nothing. A refusal is a tool error, never an
// exception.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/server/agent_query.h"
#include "agent-mcp/src/server/query_frame.h"
#include "agent-mcp/src/tool_error.h"
#include "velk-graph/src/agent/contact_grant.h"
#include "velk-graph/src/storage/blake3_helper.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"

namespace velk::agent {

inline constexpr std::string_view kGrantInvalidMessage =
    "This contact grant is not valid now: it expired, was revoked, or its step, person or channel changed. Ask the "
    "owner again through propose_changes[contact.release].";

// The database file as the agent server found it when it opened the
// workspace: not recorded (no check), absent, or the file's identity.
struct RecordedFileIdentity {
  enum class State : std::uint8_t { not_recorded, absent, present };
  State state = State::not_recorded;
  graph::FileIdentity identity;
};
RecordedFileIdentity record_workspace_file(const std::filesystem::path& database);

// The workspace a gate checks: the store the agent server opened and the
// file identity recorded then.
struct GateWorkspace {
  const graph::Store* store = nullptr;
  RecordedFileIdentity recorded;
};

// The deadline and cancellation of the query the gate runs in.
struct GateLimits {
  QueryClock::time_point deadline;
  CancelChain cancel;
};

// The same limits as the store's query context of a read.
graph::QueryContext gate_query_context(const GateLimits& limits);

// Reopens an agent read and proves an answer built under `expected_token`
// may still be given: budget left, enhanced lock off, access on, snapshot
// token unchanged. The goal tools' gated read and the snapshot form share it.
ToolResult<std::unique_ptr<AgentReadSession>> open_gated_agent_read(const graph::Store& store, std::string_view tool,
                                                                    std::string_view expected_token,
                                                                    const GateLimits& limits);

// A check a tool adds to the snapshot form, run on the gate's own read.
using GateCheck = std::function<ToolStatus(const AgentReadSession&)>;
// How the owner-read digest is computed on the gate's read.
using OwnerDigestReader = std::function<graph::StoreResult<graph::Blake3Out>(const AgentReadSession&)>;

struct SnapshotCheck {
  std::string expected_token;
  // The owner-read digest the answer was prepared under, and the reader of
  // the current one (the owner-profile digest when none is given).
  std::optional<graph::Blake3Out> expected_owner_digest;
  OwnerDigestReader owner_digest;
  std::vector<GateCheck> checks;
};

// The goal tools' form: their gated read opening, given the query's own
// deadline and cancellation, decides.
struct GoalReadCheck {
  std::function<ToolStatus(const GateWorkspace&, const GateLimits&)> open_gated_read;
};

struct ContactGrantCheck {
  std::string grant_id;
  graph::ContactGrantView last_seen;
};

using GateRequest = std::variant<SnapshotCheck, GoalReadCheck, ContactGrantCheck>;

// False when the database file was deleted, replaced, re-keyed or migrated
// since the workspace was opened.
bool workspace_file_unchanged(const GateWorkspace& workspace);

ToolStatus run_access_gate(const GateRequest& request, const GateWorkspace& workspace, const GateLimits& limits);

// The same gate, a refusal given as the tool's error result.
std::optional<nlohmann::ordered_json> gate_tool_access(const GateRequest& request, const GateWorkspace& workspace,
                                                       const GateLimits& limits);

// The grant comparison for a caller that already holds an open read.
ToolStatus contact_grant_unchanged(const AgentReadSession& read, std::string_view grant_id,
                                   const graph::ContactGrantView& last_seen);

// The unix time in seconds the grant lookups use.
std::int64_t gate_unix_seconds();

}  // namespace velk::agent
