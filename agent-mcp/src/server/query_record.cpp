#include "agent-mcp/src/server/query_record.h"

namespace velk::agent {
namespace {

thread_local CurrentQueryRecord* current_record = nullptr;

}  // namespace

QueryRecordScope::QueryRecordScope() : outer_(current_record) { current_record = &record_; }

QueryRecordScope::~QueryRecordScope() { current_record = outer_; }

CurrentQueryRecord QueryRecordScope::take() { return std::exchange(record_, CurrentQueryRecord{}); }

void install_query_task_context(const std::string& token, const std::optional<graph::OwnerReadDigest>& digest) {
  if (!current_record) return;
  current_record->token = token;
  current_record->owner_digest = digest;
}

void register_read_pin(GateCheck pin) {
  if (!current_record || !current_record->token) return;
  current_record->pins.push_back(std::move(pin));
}

std::optional<SnapshotCheck> final_gate_request(CurrentQueryRecord record) {
  if (!record.token) return std::nullopt;
  SnapshotCheck check;
  check.expected_token = std::move(*record.token);
  check.expected_owner_digest = record.owner_digest;
  check.checks = std::move(record.pins);
  return check;
}

}  // namespace velk::agent
