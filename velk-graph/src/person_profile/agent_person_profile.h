#pragma once
// The reads of one person's dossier for agents: the profile facts page, the
// profile state, the derived-layer flags, the relationship context row and
// the compact headlines of a page of people. Each checks the agent query's
// deadline before it touches the store.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

inline constexpr std::uint64_t kAgentFactsPage = 20;

struct AgentPersonFact {
  std::int64_t id = 0;
  std::string facet;
  std::string kind;
  std::string value;
  std::string origin;
  std::string status;
  std::optional<double> confidence;
  std::optional<std::int64_t> as_of;
  std::optional<std::int64_t> first_seen;
  std::optional<std::int64_t> last_seen;
  std::vector<std::string> evidence_kinds;  // distinct locator kinds, in evidence order
};

struct AgentFactsPage {
  std::vector<AgentPersonFact> facts;
  std::optional<std::int64_t> next_fact_id;  // the first fact of the next page
};

// Current (confirmed and inferred) facts of the person by id, from
// `from_fact_id` on (the start when none), `limit` at most (1..100).
StoreResult<AgentFactsPage> read_agent_person_facts(Connection& connection, const QueryContext& query,
                                                    std::int64_t person_id, std::optional<std::int64_t> from_fact_id,
                                                    std::uint64_t limit = kAgentFactsPage);

struct AgentProfileState {
  std::int64_t card_version = 0;
  std::int64_t built_at = 0;
  std::int64_t source_change_seq = 0;
  bool rebuild_pending = false;
  // (facet, kind) pairs with more than one distinct value among current facts.
  std::uint32_t conflicts = 0;
};

// Nothing when no profile card was ever built for the person.
StoreResult<std::optional<AgentProfileState>> read_agent_profile_state(Connection& connection,
                                                                       const QueryContext& query,
                                                                       std::int64_t person_id);

struct DerivedLayerFlags {
  bool any_pending = false;           // some derived layer of the person waits
  bool relationship_pending = false;  // its relationship layer waits
};
StoreResult<DerivedLayerFlags> read_derived_layer_flags(Connection& connection, const QueryContext& query,
                                                        std::int64_t person_id);

struct RelationshipContextRow {
  std::string public_id;
  std::string context;
  std::int64_t confidence_permille = 0;
  std::string derived_from;
  std::int64_t algorithm_version = 0;
  std::int64_t computed_at = 0;
  bool operator==(const RelationshipContextRow&) const = default;
};

// The relationship context of the person with this public id; nothing for a
// hidden person, without a row, or when `enabled` is false (then no
// statement runs). A stored value of another type is "schema_error".
StoreResult<std::optional<RelationshipContextRow>> read_relationship_context(Connection& connection,
                                                                             const QueryContext& query,
                                                                             std::string_view public_id, bool enabled);

// A short headline per person public id: the value of the person's
// strongest current role fact (confirmed before inferred, higher confidence,
// then lower id), else of an identity fact. People without either are absent.
StoreResult<std::map<std::string, std::string>> read_compact_headlines(Connection& connection,
                                                                       const QueryContext& query,
                                                                       std::span<const std::string> public_ids);

}  // namespace velk::graph
