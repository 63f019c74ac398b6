#pragma once
// Whether an agent's write proposal still stands on the state the agent read
// when it wrote it. The comparison itself (circle grant, person facts,
// planning context) belongs to the proposal store and is handed in; this
// read loads the proposal, the owner's access settings and the anchor key
// the comparison needs, inside the agent query's limits.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/agent/agent_access_policy.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

enum class AgentProposalStatus : std::uint8_t {
  queued = 0,
  pending = 1,
  applied = 2,
  rejected = 3,
  stale = 4,
  withdrawn = 5,
  failed = 6,
  reverted = 7,
};
std::string_view agent_proposal_status_text(AgentProposalStatus status);
std::optional<AgentProposalStatus> parse_agent_proposal_status(std::string_view text);

// The members of a proposal the read-pin comparison relies on.
struct AgentProposalRecord {
  std::string id;
  std::string kind;
  AgentProposalStatus status = AgentProposalStatus::queued;
  std::string payload_json;
  std::optional<std::string> final_payload_json;
  std::optional<std::string> revert_json;
  bool operator==(const AgentProposalRecord&) const = default;
};

// One stored proposal; absent when there is none. A stored status outside
// the closed set is "database_error".
StoreResult<std::optional<AgentProposalRecord>> load_agent_proposal(Connection& connection,
                                                                    std::string_view proposal_id);

// What the agent expects of the proposal: the kind it wrote (when it names
// one), the payload it sent and the read pin of its draft. A proposal that
// is not stored yet is judged on a record built from these.
struct ProposalPinExpectation {
  std::optional<std::string> kind;
  std::string payload_json = "{}";
  std::optional<std::string> draft_pin;
};

enum class ProposalStaleReason : std::uint8_t {
  person_hidden = 0,
  person_merged = 1,
  topic_closed = 2,
  consent_revoked = 3,
};

// The proposal store's read-pin comparison: absent when the proposal is
// still valid, else why it went stale.
using ProposalReadPinCheck = std::function<StoreResult<std::optional<ProposalStaleReason>>(
    const RawKey& person_anchor_key, Connection&, const AgentAccessSnapshot&, const AgentProposalRecord&,
    const std::optional<std::string>& draft_pin)>;

// "cancelled" or "budget_exceeded" from the query, checked first and again
// before answering; without key material "internal_error". A stored proposal
// of another kind than the expected one answers false without the
// comparison.
StoreResult<bool> proposal_read_pin_holds(const QueryContext& query, Connection& connection,
                                          std::optional<std::span<const std::uint8_t>> key_material,
                                          std::string_view proposal_id, const ProposalPinExpectation& expected,
                                          const ProposalReadPinCheck& check);

}  // namespace velk::graph
