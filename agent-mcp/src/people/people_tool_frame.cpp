#include "agent-mcp/src/people/people_tool_frame.h"

#include <mutex>

#include "agent-mcp/src/server/access_gate.h"

#include <openssl/rand.h>

#include <array>

namespace velk::agent::people {
namespace {

using Clock = std::chrono::steady_clock;

// 16 bytes from the system's entropy source as 32 lowercase hex digits.
std::optional<std::string> new_audit_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

template <class Step>
auto timed(const PeopleCall& call, PeopleToolStage stage, Step&& step, std::chrono::nanoseconds* spent = nullptr) {
  const auto began = Clock::now();
  auto result = step();
  const std::chrono::nanoseconds elapsed = Clock::now() - began;
  if (spent) *spent += elapsed;
  call.observe(stage, elapsed);
  return result;
}

}  // namespace

std::string_view people_tool_stage_text(PeopleToolStage stage) {
  static constexpr std::array<std::string_view, 5> kTexts{"query_start", "body", "close", "gate", "send_recheck"};
  return kTexts[static_cast<std::size_t>(stage)];
}

PeopleCall::PeopleCall(const PeopleToolDeps& deps, std::string_view tool, graph::Store store, const CancelChain& chain)
    : deps_(deps), tool_(tool), store_(std::move(store)) {
  cancellation_.push_back(chain.own);
  for (const auto& outer : chain.outer) cancellation_.push_back(outer);
}

ToolResult<AgentQuery> PeopleCall::start(const std::optional<std::string>& expected_snapshot) {
  const auto* policy = tool_query_policy(tool_);
  if (!policy) return tool_fail(internal_tool_error());
  return timed(
      *this, PeopleToolStage::query_start,
      [&] { return begin_agent_query(store_, deps_.principal, *policy, expected_snapshot, cancellation_); },
      &frame_time_);
}

ToolResult<QueryOutput> PeopleCall::close(const AgentQuery& query, nlohmann::ordered_json data,
                                          std::vector<Coverage> coverage, std::vector<std::string> warnings) {
  return timed(
      *this, PeopleToolStage::close,
      [&] { return finish_tool_query(query, std::move(data), std::move(coverage), std::move(warnings)); },
      &frame_time_);
}

void PeopleCall::observe(PeopleToolStage stage, std::chrono::nanoseconds spent) const {
  if (deps_.observe) deps_.observe(tool_, stage, spent);
}

std::optional<bool> answer_fits(const nlohmann::json& value) {
  try {
    return tool_result_size(answer_tool_result(value)) <= kMaxToolResultBytes;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

ToolResult<nlohmann::json> fit_unchanged(const nlohmann::ordered_json& answer) {
  nlohmann::json value = answer;
  const auto fits = answer_fits(value);
  if (!fits) return tool_fail(internal_tool_error());
  if (!*fits) return tool_fail(new_tool_error(tool_code::invalid_argument, kOversizedAnswerMessage));
  return value;
}

ToolAnswer call_people_tool(const PeopleToolDeps& deps, std::string_view tool, const ToolCallScope& scope,
                            PeopleBody body, AnswerFit fit) {
  const std::string name(tool);
  const auto deadline = query_deadline_from_now(kPeopleToolBudget);
  // What the send step re-checks the answer against: the workspace and the
  // snapshot token the answer was read under (set by a worker that answered).
  struct ReadUnder {
    std::mutex mutex;
    std::optional<graph::Store> store;
    std::string snapshot_token;
  };
  auto read_under = std::make_shared<ReadUnder>();
  auto run = run_tool_query(
      *deps.queue, *deps.blocking, kPeopleToolBudget, scope.cancel,
      // The worker may outlive the call (after a deadline answer): it owns
      // everything it reads.
      [deps, name, body = std::move(body), fit = std::move(fit), deadline,
       read_under](const CancelChain& chain) -> QueryResult {
        auto store = deps.store ? deps.store() : std::expected<graph::Store, ToolError>(std::unexpected(
                                                     new_tool_error(tool_code::workspace_unavailable,
                                                                    "The VELK workspace is not available.")));
        if (!store) return tool_fail(store.error());
        PeopleCall call(deps, name, std::move(*store), chain);
        const auto began = Clock::now();
        auto answered = body(call);
        call.observe(PeopleToolStage::body, Clock::now() - began - call.frame_time());
        // The time left decides before the body's own outcome.
        if (auto left = remaining_query_budget(deadline, chain); !left) return tool_fail(left.error());
        if (!answered) return tool_fail(answered.error());
        auto fitted = fit(answered->answer);
        if (!fitted) return tool_fail(fitted.error());
        if (deps.gate) {
          auto gated = timed(call, PeopleToolStage::gate, [&] { return deps.gate(answered->query, *fitted); });
          if (!gated) return tool_fail(gated.error());
        }
        if (deps.send_recheck) {
          auto rechecked =
              timed(call, PeopleToolStage::send_recheck, [&] { return deps.send_recheck(answered->query); });
          if (!rechecked) return tool_fail(rechecked.error());
        }
        {
          std::lock_guard lock(read_under->mutex);
          read_under->store = call.store();
          read_under->snapshot_token = answered->query.snapshot_token;
        }
        return std::move(*fitted);
      });
  if (!run) return tool_error_result(execution_error(run.error()));
  if (!run->has_value()) return tool_error_result(run->error());
  if (scope.slot) {
    auto nonce = new_audit_nonce();
    if (!nonce) return tool_error_result(internal_tool_error());
    AuditRecord record{std::move(*nonce)};
    {
      std::lock_guard lock(read_under->mutex);
      if (read_under->store) {
        // Just before the answer is sent, the access gate proves again that
        // access is on, the workspace is not locked and the snapshot the
        // answer was read under still stands.
        record.kept_store = std::make_shared<const graph::Store>(*read_under->store);
        record.workspace.store = record.kept_store.get();
        record.recheck = std::make_shared<const GateRequest>(SnapshotCheck{read_under->snapshot_token, {}, {}, {}});
        record.limits = GateLimits{deadline, scope.cancel};
      }
    }
    std::lock_guard lock(scope.slot->mutex);
    scope.slot->record = std::move(record);
  }
  return answer_tool_result(**run);
}

}  // namespace velk::agent::people
