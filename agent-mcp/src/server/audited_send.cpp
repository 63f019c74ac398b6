#include "agent-mcp/src/server/audited_send.h"

#include <asio/post.hpp>

#include <algorithm>
#include <future>
#include <thread>

namespace velk::agent {
namespace {

using Clock = QueryClock;

void replace_answer(nlohmann::json& answer, const ToolError& error) {
  answer["result"] = nlohmann::json(tool_error_result(error));
}

// Holds one place among the executor's waiters; given back on every path.
class WaiterPlace {
 public:
  explicit WaiterPlace(AgentQueryQueue& executor) : executor_(executor) {
    admitted_ = executor_.admitted.fetch_add(1, std::memory_order_acq_rel) < kMaxAdmittedCalls;
  }
  ~WaiterPlace() { executor_.admitted.fetch_sub(1, std::memory_order_acq_rel); }
  WaiterPlace(const WaiterPlace&) = delete;
  WaiterPlace& operator=(const WaiterPlace&) = delete;
  bool admitted() const { return admitted_; }

 private:
  AgentQueryQueue& executor_;
  bool admitted_ = false;
};

class HeldPermit {
 public:
  explicit HeldPermit(AgentQueryQueue& executor) : executor_(executor) {}
  ~HeldPermit() {
    if (held_) executor_.permits.release();
  }
  HeldPermit(const HeldPermit&) = delete;
  HeldPermit& operator=(const HeldPermit&) = delete;
  void hold() { held_ = true; }

 private:
  AgentQueryQueue& executor_;
  bool held_ = false;
};

}  // namespace

ToolStatus run_answer_recheck_task(const GateRequest& request, const GateWorkspace& workspace,
                                   const GateLimits& limits) {
  auto passed = run_access_gate(request, workspace, limits);
  if (passed) return {};
  const auto& code = passed.error().code;
  if (code == tool_code::cancelled || code == tool_code::deadline_exceeded || code == tool_code::grant_invalid) {
    return passed;
  }
  return tool_fail(new_tool_error(tool_code::snapshot_changed, kSnapshotChangedMessage));
}

bool recheck_audited_answer(AgentQueryQueue& executor, asio::thread_pool& blocking, const AuditRecord& record,
                            nlohmann::json& answer) {
  if (!record.recheck) {
    replace_answer(answer, new_tool_error(tool_code::snapshot_changed, kSnapshotChangedMessage));
    return false;
  }
  WaiterPlace place(executor);
  if (!place.admitted()) {
    replace_answer(answer, execution_error(ExecutionFailure::queue_full));
    return false;
  }
  const auto wait_deadline = std::min(Clock::now() + kAuditedWaitCeiling, record.limits.deadline);
  HeldPermit permit(executor);
  for (;;) {
    if (record.limits.cancel.is_set()) {
      replace_answer(answer, execution_error(ExecutionFailure::cancelled));
      return false;
    }
    const auto now = Clock::now();
    if (wait_deadline <= now) {
      replace_answer(answer, execution_error(ExecutionFailure::deadline_exceeded));
      return false;
    }
    const auto slice = std::min<std::chrono::nanoseconds>(wait_deadline - now, kPermitWaitSlice);
    if (executor.permits.try_acquire_for(slice)) {
      permit.hold();
      break;
    }
  }

  // The task stops through its own flag when the send gives up on it.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  GateLimits task_limits = record.limits;
  task_limits.cancel.outer.push_back(stop);
  auto outcome = std::make_shared<std::promise<ToolStatus>>();
  auto finished = outcome->get_future();
  asio::post(blocking, [outcome, request = record.recheck, workspace = record.workspace, task_limits] {
    try {
      outcome->set_value(run_answer_recheck_task(*request, workspace, task_limits));
    } catch (...) {
      outcome->set_exception(std::current_exception());
    }
  });
  if (finished.wait_until(wait_deadline) != std::future_status::ready) {
    stop->store(true);
    replace_answer(answer, execution_error(ExecutionFailure::deadline_exceeded));
    return false;
  }
  ToolStatus verdict;
  try {
    verdict = finished.get();
  } catch (...) {
    replace_answer(answer, internal_tool_error());
    return false;
  }
  if (record.limits.cancel.is_set()) {
    replace_answer(answer, execution_error(ExecutionFailure::cancelled));
    return false;
  }
  if (!verdict) {
    replace_answer(answer, verdict.error());
    return false;
  }
  return true;
}

bool commit_audited_read(AuditRecord& record, const AuditedSendConfig& config) {
  if (!record.line || !record.receipt_key || !record.epoch) return false;
  graph::ReadLogLine line = *record.line;
  line.ts = gate_unix_seconds();
  graph::compute_read_receipt_id(line, record.receipt_key->bytes, record.epoch->view());
  const auto deadline = Clock::now() + config.commit_window;
  auto limits = gate_query_context(record.limits);
  limits.deadline = deadline;
  for (;;) {
    auto logged = graph::log_goal_tool_read(record.read_log, line, limits);
    if (logged) return true;
    // A line the checks refuse never becomes writable by trying again.
    if (logged.error() == graph::ReadLogFailure::line_rejected) return false;
    const auto now = Clock::now();
    if (now >= deadline || record.limits.cancel.is_set()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kReadLogRetryPause));
  }
}

AuditSendStep make_audited_send_step(AgentQueryQueue& executor, asio::thread_pool& blocking,
                                     AuditedSendConfig config) {
  return [&executor, &blocking, config](nlohmann::json& answer, AuditRecord record) -> std::function<void()> {
    if (!recheck_audited_answer(executor, blocking, record, answer)) return {};
    if (!record.line) return {};
    return [record = std::move(record), config]() mutable { (void)commit_audited_read(record, config); };
  };
}

bool deposit_audit_record(const ToolCallScope& scope, AuditRecord record) {
  if (!scope.slot) return false;
  auto nonce = graph::random_hex_id();
  if (!nonce) return false;
  record.nonce = std::move(*nonce);
  std::lock_guard lock(scope.slot->mutex);
  scope.slot->record = std::move(record);
  return true;
}

ToolError read_log_error_to_tool_error(graph::ReadLogFailure failure) {
  switch (failure) {
    case graph::ReadLogFailure::timed_out:
      return execution_error(ExecutionFailure::deadline_exceeded);
    case graph::ReadLogFailure::interrupted:
      return execution_error(ExecutionFailure::cancelled);
    default:
      return new_tool_error(tool_code::read_log_unavailable,
                            "VELK could not record this mail read, so it was not answered. Retry later.");
  }
}

}  // namespace velk::agent
