#pragma once
// The send step of audited answers. An answer that may only leave while the
// owner's settings and the workspace are what they were when it was read is
// re-checked through the access gate on the query executor just before it is
// written; a gate that no longer agrees replaces it by the refusal. Once the
// tool's own answer was written, its read-log line is sealed with a receipt
// and appended. The agent always gets exactly one answer.
#include <asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/server/access_gate.h"
#include "agent-mcp/src/server/audit_transport.h"
#include "agent-mcp/src/server/tool_catalogue.h"
#include "agent-mcp/src/server/query_frame.h"
#include "agent-mcp/src/tool_error.h"
#include "velk-graph/src/read_log/read_log_writer.h"

namespace velk::agent {

inline constexpr std::chrono::seconds kAuditedWaitCeiling{1};
inline constexpr std::chrono::seconds kReadLogCommitWindow{10};
inline constexpr std::chrono::milliseconds kReadLogRetryPause{25};

struct AuditedSendConfig {
  std::chrono::nanoseconds commit_window = kReadLogCommitWindow;
};

// The gate of the re-check: cancellation, deadline and grant refusals are
// kept; every other refusal reads as "the workspace or permissions changed".
ToolStatus run_answer_recheck_task(const GateRequest& request, const GateWorkspace& workspace,
                                   const GateLimits& limits);

// Admission, re-check and replacement for one audited answer (a JSON-RPC
// answer object whose "result" is replaced). True when the tool's own answer
// stays.
bool recheck_audited_answer(AgentQueryQueue& executor, asio::thread_pool& blocking, const AuditRecord& record,
                            nlohmann::json& answer);

// Stamps, seals and appends the record's read-log line, retrying within the
// commit window. False when no line was appended.
bool commit_audited_read(AuditRecord& record, const AuditedSendConfig& config = {});

// The transport's send step over one executor.
AuditSendStep make_audited_send_step(AgentQueryQueue& executor, asio::thread_pool& blocking,
                                     AuditedSendConfig config = {});

// The tool side: names the answer's record with a fresh nonce and deposits it
// in the call's slot; the nonce goes into the answer's "_meta". False when
// the call has no slot or no nonce could be made.
bool deposit_audit_record(const ToolCallScope& scope, AuditRecord record);

ToolError read_log_error_to_tool_error(graph::ReadLogFailure failure);

}  // namespace velk::agent
