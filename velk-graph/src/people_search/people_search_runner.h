#pragma once
// The step between building a people search and ranking its people: a
// prepared search (its statements and their values) is run and its rows are
// collected as hits. `search_people_candidates` builds the agent's search
// over the machine contact projection and runs it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/people_search/contact_list.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Statement;

// One bound value: NULL, an integer, a real or a text.
struct BoundValue {
  enum class Kind : std::uint8_t { null, integer, real, text };
  Kind kind = Kind::null;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string text;

  BoundValue() = default;
  BoundValue(std::nullptr_t) {}
  BoundValue(std::int64_t v) : kind(Kind::integer), integer(v) {}
  BoundValue(double v) : kind(Kind::real), real(v) {}
  BoundValue(std::string v) : kind(Kind::text), text(std::move(v)) {}
};

struct SqlQuery {
  std::string sql;
  std::vector<BoundValue> values;
};

struct PreparedPeopleSearch {
  SqlQuery main;
  SqlQuery count;  // not run by `read_agent_people_page`
  std::optional<SqlQuery> second;
  std::int64_t total = 0;
};

// One row of a people search: columns 0 to 9 (the contact list's columns),
// then the derived-layer flag (column 10) and the column named "is_service".
using PeopleSearchHit = ContactListRow;

// Reads the row the statement stands on.
PeopleSearchHit read_people_search_hit(const Statement& statement, int service_column);

// The hit columns of the projection alias "projection" (person alias
// "person"), ending with the flag and "is_service"; code constant.
std::string_view people_search_hit_columns();

struct PeopleSearchPage {
  std::vector<PeopleSearchHit> hits;
  std::uint64_t total = 0;  // the builder's total, 0 when negative
  std::uint64_t start = 0;
  std::uint64_t pool_limit = 0;
};

// Runs the main query and then the second one (when present), each bound
// with its values in order; the rows of the second follow those of the main
// one as they come. Any store failure discards what was read.
StoreResult<PeopleSearchPage> read_agent_people_page(Connection& connection, std::uint64_t start,
                                                const PreparedPeopleSearch& prepared, std::uint64_t pool_limit);

enum class PeopleOrder : std::uint8_t { strength, recent, name };

// The agent's people search over the machine contact projection.
struct PeopleCandidateRequest {
  std::optional<std::string> like_pattern;  // a LIKE pattern with "\" as escape
  std::optional<std::string> tier;
  // Profile filters: a fact facet; LIKE patterns over the values of role
  // facts and of facts of kind "organization"; platforms of the person's
  // source accounts.
  std::optional<std::string> facet;
  std::optional<std::string> role_pattern;
  std::optional<std::string> organization_pattern;
  std::vector<std::string> platforms;
  PeopleOrder order = PeopleOrder::strength;
  // The keyset position: the rows after this person in `order`.
  std::optional<std::string> after_public_id;
  std::uint64_t offset = 0;
  std::uint64_t rows = 21;
  bool count_total = true;
};

// Builds the statements (the order and conditions are code constants; every
// request value is bound) and counts the matches when asked.
StoreResult<PreparedPeopleSearch> build_people_candidate_search(Connection& connection,
                                                                const PeopleCandidateRequest& request);

StoreResult<PeopleSearchPage> search_people_candidates(Connection& connection, const PeopleCandidateRequest& request,
                                                       std::uint64_t pool_limit);

}  // namespace velk::graph
