#pragma once
// The owner's grants of knowledge categories to outside agents. A grant is an
// optimistic write: the screen states the agent-state epoch it last saw, and
// a grant against a newer workspace generation is refused. Withdrawing never
// needs the check: taking access away is always safe.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// The categories are bits 0 to 3 of `knowledge_categories`.
inline constexpr std::uint32_t kKnowledgeCategoryCount = 4;
inline constexpr std::size_t kMaxExpectedRevisionBytes = 128;

struct AgentState {
  std::string epoch;
  std::int64_t policy_revision = 0;
  std::int64_t knowledge_categories = 0;
  bool operator==(const AgentState&) const = default;
};

// The agent state row "default" (a missing row is "database_error").
StoreResult<AgentState> read_agent_state(Connection& conn);

// Inside the caller's transaction: reads the agent state and stores its
// category set with `category` set or cleared. Returns the stored set.
StoreResult<std::int64_t> store_knowledge_categories(Connection& conn, bool granted, std::uint32_t category);

// In one immediate transaction on a connection held under the writer lock:
// reads the agent state and stores its category set with `category` set or
// cleared. Returns the stored set.
StoreResult<std::int64_t> write_knowledge_categories(Connection& conn, bool granted, std::uint32_t category);

// Failure codes: a store code text, "stale_cursor" or "invalid_request".
using AgentAccessResult = std::expected<void, std::string>;

// Grants or withdraws one knowledge category. Granting requires the stored
// epoch to equal `expected_revision` byte for byte ("stale_cursor"); a
// category number outside 0..3 is "invalid_request".
AgentAccessResult set_knowledge_grant(const Store& store, std::uint32_t category, bool allowed,
                                      std::string_view expected_revision);

}  // namespace velk::graph
