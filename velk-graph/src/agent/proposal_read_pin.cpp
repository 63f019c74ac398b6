#include "velk-graph/src/agent/proposal_read_pin.h"

#include <array>
#include <utility>

#include "velk-graph/src/agent_reads/goal_agent_reads.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {

constexpr std::array<std::pair<AgentProposalStatus, std::string_view>, 8> kStatusTexts{{
    {AgentProposalStatus::queued, "queued"},
    {AgentProposalStatus::pending, "pending"},
    {AgentProposalStatus::applied, "applied"},
    {AgentProposalStatus::rejected, "rejected"},
    {AgentProposalStatus::stale, "stale"},
    {AgentProposalStatus::withdrawn, "withdrawn"},
    {AgentProposalStatus::failed, "failed"},
    {AgentProposalStatus::reverted, "reverted"},
}};

}  // namespace

std::string_view agent_proposal_status_text(AgentProposalStatus status) {
  for (const auto& [value, text] : kStatusTexts)
    if (value == status) return text;
  return "queued";
}

std::optional<AgentProposalStatus> parse_agent_proposal_status(std::string_view text) {
  for (const auto& [value, name] : kStatusTexts)
    if (name == text) return value;
  return std::nullopt;
}

StoreResult<std::optional<AgentProposalRecord>> load_agent_proposal(Connection& connection,
                                                                    std::string_view proposal_id) {
  auto stmt = connection.cached(
      "SELECT id,kind,status,payload_json,final_payload_json,revert_json FROM agent_proposal WHERE id=?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(proposal_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<AgentProposalRecord>();
  AgentProposalRecord record;
  std::string status;
  RowFieldReader read(*stmt);
  read(record.id, row_columns::text, 0);
  read(record.kind, row_columns::text, 1);
  read(status, row_columns::text, 2);
  read(record.payload_json, row_columns::text, 3);
  read(record.final_payload_json, row_columns::optional_text, 4);
  read(record.revert_json, row_columns::optional_text, 5);
  if (!read.status()) return fail(read.status().error());
  auto parsed = parse_agent_proposal_status(status);
  if (!parsed) return fail(StoreErrorKind::database_error);
  record.status = *parsed;
  return std::optional<AgentProposalRecord>(std::move(record));
}

StoreResult<bool> proposal_read_pin_holds(const QueryContext& query, Connection& connection,
                                          std::optional<std::span<const std::uint8_t>> key_material,
                                          std::string_view proposal_id, const ProposalPinExpectation& expected,
                                          const ProposalReadPinCheck& check) {
  if (auto s = check_query_deadline(query); !s) return fail(s.error());
  auto snapshot = load_agent_access_snapshot(connection);
  if (!snapshot) return fail(snapshot.error());
  const std::optional<RawKey> anchor_key = goal_person_anchor_key(key_material);
  if (!anchor_key || !check) return fail(StoreErrorKind::internal_error);

  auto stored = load_agent_proposal(connection, proposal_id);
  if (!stored) return fail(stored.error());
  AgentProposalRecord proposal;
  if (*stored) {
    if (expected.kind && (*stored)->kind != *expected.kind) return false;
    proposal = std::move(**stored);
  } else {
    proposal.id = std::string(proposal_id);
    proposal.kind = expected.kind.value_or(std::string());
    proposal.status = AgentProposalStatus::queued;
    proposal.payload_json = expected.payload_json;
  }
  auto stale = check(*anchor_key, connection, *snapshot, proposal, expected.draft_pin);
  if (!stale) return fail(stale.error());
  if (auto s = check_query_deadline(query); !s) return fail(s.error());
  return !stale->has_value();
}

}  // namespace velk::graph
