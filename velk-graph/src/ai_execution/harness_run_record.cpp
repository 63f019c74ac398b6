#include "velk-graph/src/ai_execution/harness_run_record.h"

#include <array>

#include "velk-graph/src/ai_execution/agent_state_epoch.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/utf8_text.h"

namespace velk::graph {
namespace {

constexpr std::string_view kInsertRun =
    "INSERT INTO ai_task_run(id,task_id,task_kind,model_id,input_class,outcome, "
    "estimated_input_tokens,estimated_output_tokens,actual_input_tokens,actual_output_tokens, "
    "estimated_cost_microusd,actual_cost_microusd,zdr_enforced,data_collection_denied, "
    "started_at,completed_at,origin,settlement_state,error_code,billing_basis, "
    "harness_provider,list_cost_microusd,list_cost_state,harness_cli_version) "
    "VALUES(?1,?2,?3,?4,'sanitized',?5,?6,?7,?8,?9,0,0,0,0,?10,?11,'background_refresh', "
    "'not_billed',?12,'subscription',?13,?14,?15,?16) ON CONFLICT(id) DO NOTHING";

std::string_view provider_text(HarnessRunProvider provider) {
  return provider == HarnessRunProvider::codex ? "codex" : "claude_code";
}

std::string_view outcome_text(HarnessRunOutcome outcome) {
  switch (outcome) {
    case HarnessRunOutcome::reserved: return "reserved";
    case HarnessRunOutcome::succeeded: return "succeeded";
    case HarnessRunOutcome::failed: return "failed";
    case HarnessRunOutcome::cancelled: return "cancelled";
  }
  return "failed";
}

bool is_valid_run_id(std::string_view id) {
  if (id.empty() || id.size() > 256) return false;
  std::size_t pos = 0;
  while (pos < id.size()) {
    auto cp = next_code_point(id, pos);
    if (!cp || *cp < 32 || (*cp >= 127 && *cp <= 159)) return false;
  }
  return true;
}

bool is_valid_task_kind(std::string_view kind) {
  constexpr std::array<std::string_view, 5> kKinds = {"goal", "t2", "t3", "t5", "t7"};
  for (auto k : kKinds) {
    if (k == kind) return true;
  }
  return false;
}

bool is_valid_version_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_code_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool not_negative(const std::optional<std::int64_t>& value) { return !value || *value >= 0; }

}  // namespace

bool is_valid_harness_subscription_run(const HarnessSubscriptionRun& run, std::int64_t now) {
  return is_valid_run_id(run.id) && is_valid_task_kind(run.task_kind) && is_valid_version_text(run.cli_version) &&
         (!run.error_code || is_valid_code_text(*run.error_code)) && run.started_at <= now &&
         run.estimated_input_tokens >= 0 && run.estimated_output_tokens >= 0 &&
         not_negative(run.actual_input_tokens) && not_negative(run.actual_output_tokens) &&
         not_negative(run.list_cost_microusd);
}

StoreResult<HarnessRunRecording> record_harness_subscription_run(const Store& store,
                                                                 const WorkspaceLeaseSource& acquire_lease,
                                                                 const HarnessSubscriptionRun& run, std::int64_t now) {
  if (!acquire_lease) return fail(StoreErrorKind::busy);
  auto lease = acquire_lease();
  if (!lease) return fail(lease.error());
  {
    auto conn = store.connection();
    if (!conn) return fail(conn.error());
    auto epoch = read_agent_state_epoch(**conn);
    if (!epoch) return fail(epoch.error());
    if (run.epoch && *run.epoch != *epoch) return HarnessRunRecording::skipped;
  }
  if (!is_valid_harness_subscription_run(run, now)) return fail(StoreErrorKind::invalid_selection);

  // Every write of the process goes through the single writer; the
  // connection is taken after the lock so it returns to the pool first.
  auto writer = lock_store_writer(store);
  if (!writer) return fail(writer.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  const std::optional<std::string_view> list_cost_state =
      run.list_cost_microusd ? std::string_view("priced") : std::string_view("unpriced");
  auto inserted = (*conn)->execute(kInsertRun, run.id, run.task_id, run.task_kind, run.model_id,
                                   outcome_text(run.outcome), run.estimated_input_tokens,
                                   run.estimated_output_tokens, run.actual_input_tokens, run.actual_output_tokens,
                                   run.started_at, run.completed_at, run.error_code, provider_text(run.provider),
                                   run.list_cost_microusd, list_cost_state, run.cli_version);
  if (!inserted) return fail(inserted.error());
  return HarnessRunRecording::stored;
}

}  // namespace velk::graph
