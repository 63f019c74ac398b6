#pragma once
// The small person reads agents page through: who an agent may see at all,
// the contact projection row of one person, and the people searches over the
// machine contact projection (the agent's form of it, without the owner's
// device-only sources). Every read checks the agent query's deadline first
// and refuses with "busy" while the projection needs work, so an agent never
// pages over a half-rebuilt list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/people_search/contact_list_conditions.h"
#include "velk-graph/src/people_search/people_search_runner.h"
#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// The label the projection gives a person without a name.
inline constexpr std::string_view kUnnamedPersonLabel = "Без имени";

// The one agent-visibility rule over a `person` row alias: shown to the owner
// (not hidden, not a cold-mail-only contact) and eligible as a contact (no
// company-only card or technical sender alone behind it). Every agent read
// that lists or resolves people embeds this same text.
std::string agent_visible_person_predicate(std::string_view alias);

// The version of the relationship-thread layer is the one its readers know.
StoreResult<bool> relationship_thread_layer_ready(Connection& connection);

// A person's projection row: the people-search columns and the contact
// channels bit set.
struct AgentProjectionRow {
  PeopleSearchHit row;
  std::int64_t contactability = 0;
};

// The projection row of a visible person; nothing for anyone else.
StoreResult<std::optional<AgentProjectionRow>> read_person_projection_for_agent(Connection& connection,
                                                                               const QueryContext& query,
                                                                               std::int64_t person_id);

struct LabelMatch {
  std::string public_id;
  std::string label;
  bool operator==(const LabelMatch&) const = default;
};
struct LabelSearchPage {
  std::vector<LabelMatch> rows;
  // The public id the next page starts after; none on the last page.
  std::optional<std::string> next_after;
};

inline constexpr std::uint64_t kMaxLabelPage = 21;

// Visible named people whose label holds `text` (case-insensitive), in
// case-insensitive label order and then public id, after the person
// `after_public_id` (from the start when none); at most 21 a page.
StoreResult<LabelSearchPage> search_people_by_label(Connection& connection, const QueryContext& query,
                                                    std::string_view text,
                                                    const std::optional<std::string>& after_public_id,
                                                    std::uint64_t page_size);

// One agent people search: the settings the request filters and orders by,
// and how it is positioned.
struct AgentPeopleSearchRequest {
  std::optional<std::string> text;  // the free text, unescaped
  std::optional<std::string> tier;
  std::optional<std::string> facet;
  std::optional<std::string> role;          // unescaped, 1..128 bytes
  std::optional<std::string> organization;  // unescaped, 1..256 bytes
  std::vector<std::string> platforms;
  PeopleOrder order = PeopleOrder::strength;
  std::uint64_t page_size = 20;
  std::optional<std::uint64_t> offset;  // an explicit page number (rows from page × size)
  bool filters_by_relationship = false;
  bool operator==(const AgentPeopleSearchRequest&) const = default;
};

// Where a keyset page continues, with the settings it was issued under.
struct AgentPeopleCursor {
  std::string after_public_id;
  AgentPeopleSearchRequest settings;
};

struct AgentPeoplePage {
  std::vector<PeopleSearchHit> rows;
  std::uint64_t total = 0;
  std::optional<AgentPeopleCursor> next;
};

inline constexpr std::uint64_t kMaxAgentPeoplePage = 50;
inline constexpr std::uint64_t kMaxAgentPeopleOffset = 1000;
inline constexpr std::size_t kMaxAgentPeopleTextBytes = 800;

// One page of the agent people search. "record_limit" for a page over 50, an
// offset over 1,000 or together with a cursor, free text over 800 bytes, a
// role outside 1..128 or an organisation outside 1..256 bytes, a facet that
// is not a fact facet, or a cursor issued under other settings; "busy" while the projection (or, for a
// relationship filter, the relationship-thread layer) is not ready.
StoreResult<AgentPeoplePage> prepare_agent_people_search(Connection& connection, const QueryContext& query,
                                                         const AgentPeopleSearchRequest& request,
                                                         const std::optional<AgentPeopleCursor>& cursor);

}  // namespace velk::graph
