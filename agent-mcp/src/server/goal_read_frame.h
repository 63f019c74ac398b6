#pragma once
// The frame every goal tool runs in. A goal read is answered only after a
// "prepared" line is durably in the read log, and only when the owner's
// settings and the workspace still agree after that line was written; a
// late refusal withdraws the line (under the same lock) and logs the refusal
// instead. The "released" line follows once the answer was handed on.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/server/access_gate.h"
#include "agent-mcp/src/server/agent_query.h"
#include "agent-mcp/src/server/query_frame.h"
#include "velk-graph/src/read_log/read_log_line.h"
#include "velk-graph/src/read_log/read_log_writer.h"
#include "velk-graph/src/read_log/read_receipt.h"
#include "velk-graph/src/storage/key_material.h"

namespace velk::agent {

inline constexpr std::string_view kGoalRefContext = "velk.goals.read_log_goal_ref.v1";
inline constexpr std::string_view kReadLogUnavailableMessage =
    "VELK could not record this mail read, so it was not answered. Retry later.";

// The goal-read form of the access gate for an answer built under `token`.
GoalReadCheck goal_read_gate(std::string tool, std::string token);

// 64 lowercase hex digits naming a goal in the read log without revealing it.
std::string derive_goal_ref(std::span<const std::uint8_t> key_material, std::string_view goal_id);

struct GoalReadCall {
  std::string tool;
  std::string client_label;
  std::optional<std::string> goal_id;
  const graph::Store* store = nullptr;
  GateLimits limits;
  std::optional<std::filesystem::path> read_log;
  bool refuse_without_read_log = false;
  std::shared_ptr<const graph::AgentAuditSecret> key;
};

// What a tool body answers: its data (the query output envelope), the token
// it read under and how many objects it returns.
struct GoalBodyAnswer {
  nlohmann::ordered_json output;
  std::string snapshot_token;
  std::uint64_t object_count = 0;
};
using GoalToolBody = std::function<ToolResult<GoalBodyAnswer>(const GateLimits&)>;

struct PendingRelease {
  std::filesystem::path read_log;
  graph::ReadLogLine line;
  std::shared_ptr<const graph::SecretString> epoch;
};

struct GoalReadOutcome {
  nlohmann::json result;  // the tool result, possibly an error result
  std::optional<PendingRelease> release;
};

GoalReadOutcome run_goal_tool_read(const GoalReadCall& call, const GoalToolBody& body);

// Stamps, seals and appends the "released" line within 10 s of its own.
std::expected<void, graph::ReadLogFailure> release_read_log_line(PendingRelease release,
                                                                 std::span<const std::uint8_t> key_material,
                                                                 std::chrono::nanoseconds window = std::chrono::seconds(10));

}  // namespace velk::agent
