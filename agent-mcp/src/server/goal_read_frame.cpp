#include "agent-mcp/src/server/goal_read_frame.h"

#include <unistd.h>

#include "agent-mcp/src/server/audited_send.h"
#include "velk-graph/src/agent/agent_access_policy.h"
#include "velk-graph/src/agent_reads/snapshot_token.h"
#include "velk-graph/src/ai_execution/agent_state_epoch.h"
#include "velk-graph/src/read_log/read_log_writer.h"

namespace velk::agent {
namespace {

ToolStatus budget_left(const GateLimits& limits) {
  if (auto left = remaining_query_budget(limits.deadline, limits.cancel); !left) return tool_fail(left.error());
  return {};
}

nlohmann::json error_result(const ToolError& error) { return nlohmann::json(tool_error_result(error)); }
ToolError read_log_unavailable() { return new_tool_error(tool_code::read_log_unavailable, kReadLogUnavailableMessage); }

// The line turned into the trace of a refusal.
graph::ReadLogLine refusal_line(graph::ReadLogLine line, const ToolError& error) {
  line.outcome = error.code;
  line.object_count = 0;
  line.topic_key.reset();
  line.handoff_ref.reset();
  line.read_id.reset();
  line.generation.reset();
  return line;
}

// Writes a refusal line in place of a withdrawn one (the lock is held).
ToolError log_refusal(int log_fd, const graph::ReadLogLine& line, const ToolError& refusal) {
  auto bytes = graph::serialize_read_log_line(refusal_line(line, refusal));
  if (!bytes) return read_log_error_to_tool_error(bytes.error());
  if (auto appended = graph::append_read_log_line_durably(log_fd, *bytes); !appended) {
    return read_log_error_to_tool_error(appended.error());
  }
  return refusal;
}

}  // namespace

GoalReadCheck goal_read_gate(std::string tool, std::string token) {
  return GoalReadCheck{[tool = std::move(tool), token = std::move(token)](const GateWorkspace& workspace,
                                                                         const GateLimits& limits) -> ToolStatus {
    auto read = open_gated_agent_read(*workspace.store, tool, token, limits);
    if (!read) return tool_fail(read.error());
    return {};
  }};
}

std::string derive_goal_ref(std::span<const std::uint8_t> key_material, std::string_view goal_id) {
  graph::Blake3Key key{};
  graph::blake3_derive_key_into(kGoalRefContext, key_material, key);
  const auto digest = graph::blake3_keyed_hash(key, goal_id);
  key.fill(0);
  return graph::blake3_out_hex(digest);
}

GoalReadOutcome run_goal_tool_read(const GoalReadCall& call, const GoalToolBody& body) {
  GoalReadOutcome outcome;
  if (!call.store) {
    outcome.result = error_result(internal_tool_error());
    return outcome;
  }
  auto answer = body(call.limits);

  graph::ReadLogLine line;
  line.ts = gate_unix_seconds();
  line.client_label = call.client_label;
  line.tool = call.tool;
  if (call.goal_id && call.key) {
    line.goal_ref = derive_goal_ref(call.key->bytes, *call.goal_id);
    line.session_ref = graph::read_log_session_ref();
  }
  line.outcome = answer ? "prepared" : answer.error().code;
  line.object_count = answer ? answer->object_count : 0;

  if (!call.read_log) {
    if (!answer) {
      outcome.result = error_result(answer.error());
    } else if (call.refuse_without_read_log) {
      outcome.result = error_result(read_log_unavailable());
    } else {
      outcome.result = finish_tool_answer(nlohmann::json(answer->output));
    }
    return outcome;
  }
  if (!answer) {
    auto logged = graph::log_goal_tool_read(*call.read_log, line, gate_query_context(call.limits));
    outcome.result = error_result(logged ? answer.error() : read_log_error_to_tool_error(logged.error()));
    return outcome;
  }

  // A successful body: prepared line, durably, before anything leaves.
  auto read_id = graph::random_hex_id();
  if (!read_id || !call.key) {
    outcome.result = error_result(read_log_unavailable());
    return outcome;
  }
  std::shared_ptr<const graph::SecretString> epoch;
  {
    auto read = begin_agent_read(*call.store, gate_query_context(call.limits));
    if (!read) {
      outcome.result = error_result(read_log_unavailable());
      return outcome;
    }
    auto text = graph::read_agent_state_epoch((*read)->connection());
    if (!text) {
      outcome.result = error_result(read_log_unavailable());
      return outcome;
    }
    epoch = std::make_shared<graph::SecretString>(std::move(*text));
  }
  line.read_id = *read_id;
  graph::ReadLogLine released = line;
  released.outcome = "released";
  released.object_count = answer->object_count;
  line.object_count = 0;
  graph::compute_read_receipt_id(line, call.key->bytes, epoch->view());
  auto bytes = graph::serialize_read_log_line(line);
  if (!bytes) {
    outcome.result = error_result(read_log_unavailable());
    return outcome;
  }
  {
    auto prepared = graph::write_read_log_line(*call.read_log, gate_query_context(call.limits), false);
    if (!prepared) {
      outcome.result = error_result(read_log_error_to_tool_error(prepared.error()));
      return outcome;
    }
    if (auto left = remaining_query_budget(call.limits.deadline, call.limits.cancel); !left) {
      outcome.result = error_result(log_refusal(prepared->log.get(), line, left.error()));
      return outcome;
    }
    auto size_before = graph::append_read_log_line_durably(prepared->log.get(), *bytes);
    if (!size_before) {
      outcome.result = error_result(read_log_error_to_tool_error(size_before.error()));
      return outcome;
    }
    ToolStatus recheck = budget_left(call.limits);
    if (recheck) {
      auto gated = open_gated_agent_read(*call.store, call.tool, answer->snapshot_token, call.limits);
      if (!gated) recheck = tool_fail(gated.error());
    }
    if (recheck) recheck = budget_left(call.limits);
    if (!recheck) {
      // Withdraw the prepared line while the lock is still held.
      if (::ftruncate(prepared->log.get(), static_cast<off_t>(*size_before)) != 0) {
        outcome.result = error_result(read_log_unavailable());
        return outcome;
      }
      outcome.result = error_result(log_refusal(prepared->log.get(), line, recheck.error()));
      return outcome;
    }
  }

  if (auto left = remaining_query_budget(call.limits.deadline, call.limits.cancel); !left) {
    outcome.result = error_result(left.error());
    return outcome;
  }
  auto rendered = finish_tool_answer(nlohmann::json(answer->output));
  if (rendered.value("isError", false)) {
    outcome.result = std::move(rendered);
    return outcome;
  }
  if (auto gated = open_gated_agent_read(*call.store, call.tool, answer->snapshot_token, call.limits); !gated) {
    outcome.result = error_result(gated.error());
    return outcome;
  }
  outcome.result = std::move(rendered);
  outcome.release = PendingRelease{*call.read_log, std::move(released), std::move(epoch)};
  return outcome;
}

std::expected<void, graph::ReadLogFailure> release_read_log_line(PendingRelease release,
                                                                 std::span<const std::uint8_t> key_material,
                                                                 std::chrono::nanoseconds window) {
  release.line.ts = gate_unix_seconds();
  graph::compute_read_receipt_id(release.line, key_material, release.epoch->view());
  return graph::log_goal_tool_read(release.read_log, release.line,
                                   graph::QueryContext{QueryClock::now() + window, {}});
}

}  // namespace velk::agent
