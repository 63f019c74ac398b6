#include "velk-graph/src/people_search/people_search_runner.h"

#include <array>
#include <limits>
#include <string>

#include "velk-graph/src/person_profile/agent_people_search.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

StoreStatus bind_values(Statement& statement, const std::vector<BoundValue>& values) {
  if (static_cast<int>(values.size()) != statement.parameter_count()) {
    return fail(StoreErrorKind::database_error);
  }
  int index = 0;
  for (const auto& value : values) {
    ++index;
    StoreStatus bound;
    switch (value.kind) {
      case BoundValue::Kind::null:
        bound = statement.bind_null(index);
        break;
      case BoundValue::Kind::integer:
        bound = statement.bind_int64(index, value.integer);
        break;
      case BoundValue::Kind::real:
        bound = statement.bind_double(index, value.real);
        break;
      case BoundValue::Kind::text:
        bound = statement.bind_text(index, value.text);
        break;
    }
    if (!bound) return bound;
  }
  return {};
}

int column_named(const Statement& statement, std::string_view name) {
  for (int i = 0; i < statement.column_count(); ++i) {
    if (statement.column_name(i) == name) return i;
  }
  return -1;
}

}  // namespace

PeopleSearchHit read_people_search_hit(const Statement& s, int service_column) {
  PeopleSearchHit hit;
  hit.public_id = s.column_text_or_empty(0);
  hit.external_id = s.column_text_or_empty(1);
  hit.label = s.column_text_or_empty(2);
  hit.tier = s.column_text_or_empty(3);
  hit.direct_count = s.column_int64(4);
  hit.group_count = s.column_int64(5);
  hit.shared_group_count = s.column_int64(6);
  hit.owner_active_group_count = s.column_int64(7);
  if (!s.column_is_null(8)) hit.last_interaction_at = s.column_int64(8);
  hit.strength = s.column_double(9);
  hit.derived_stale = s.column_int64(10) != 0;
  hit.is_service = service_column >= 0 && s.column_int64(service_column) != 0;
  return hit;
}

std::string_view people_search_hit_columns() {
  return "projection.public_id, projection.external_id, projection.label, projection.tier, "
         "projection.direct_count, projection.group_count, projection.shared_group_count, "
         "projection.owner_active_group_count, projection.last_interaction_at, projection.strength, "
         "EXISTS (SELECT 1 FROM person_dirty_layer dirty WHERE dirty.person_id = projection.person_id), "
         "COALESCE((SELECT listed.is_service FROM contact_projection listed "
         "WHERE listed.person_id = projection.person_id), 0) AS is_service";
}

namespace {

StoreStatus run_into(Connection& connection, const SqlQuery& query, std::vector<PeopleSearchHit>& hits) {
  auto statement = connection.cached(query.sql);
  if (!statement) return fail(statement.error());
  if (auto bound = bind_values(*statement, query.values); !bound) return bound;
  const int service_column = column_named(*statement, "is_service");
  for (;;) {
    auto step = statement->step();
    if (!step) return fail(step.error());
    if (!*step) return {};
    hits.push_back(read_people_search_hit(*statement, service_column));
  }
}

// The projection rows an agent may see, with the person row beside them.
constexpr std::string_view kFrom =
    " FROM machine_contact_projection projection CROSS JOIN person ON person.id = projection.person_id WHERE ";

// ?1 pattern, ?2 tier; the keyset takes ?3 (whether a position is given) and
// the position's strength, last interaction, label and public id (?4 to ?7).
// The request's own filters come first, so the visibility rule is evaluated
// only for the rows they keep.
constexpr std::string_view kFilters =
    "(?1 IS NULL OR (projection.label <> 'Без имени' AND projection.label LIKE ?1 ESCAPE '\\'))"
    " AND (?2 IS NULL OR projection.tier = ?2)"
    " AND (?10 IS NULL OR EXISTS (SELECT 1 FROM person_fact fact WHERE fact.person_id = person.id"
    " AND fact.status IN ('confirmed','inferred') AND fact.facet = ?10))"
    " AND (?11 IS NULL OR EXISTS (SELECT 1 FROM person_fact fact WHERE fact.person_id = person.id"
    " AND fact.status IN ('confirmed','inferred') AND fact.facet = 'role' AND fact.value LIKE ?11 ESCAPE '\\'))"
    " AND (?12 IS NULL OR EXISTS (SELECT 1 FROM person_fact fact WHERE fact.person_id = person.id"
    " AND fact.status IN ('confirmed','inferred') AND fact.kind = 'organization' AND fact.value LIKE ?12 ESCAPE '\\'))"
    " AND (?13 IS NULL OR EXISTS (SELECT 1 FROM source_identity identity JOIN source_account account"
    " ON account.id = identity.account_id WHERE identity.person_id = person.id"
    " AND account.platform IN (SELECT value FROM json_each(?13))))";

std::string_view keyset_condition(PeopleOrder order) {
  switch (order) {
    case PeopleOrder::strength:
      // strength DESC, last interaction DESC with undated last, public id.
      return " AND (?3 = 0 OR projection.strength < ?4 OR (projection.strength = ?4 AND ("
             "(?5 IS NOT NULL AND (projection.last_interaction_at IS NULL OR projection.last_interaction_at < ?5))"
             " OR (projection.last_interaction_at IS ?5 AND projection.public_id > ?7))))";
    case PeopleOrder::recent:
      return " AND (?3 = 0 OR "
             "(?5 IS NOT NULL AND (projection.last_interaction_at IS NULL OR projection.last_interaction_at < ?5))"
             " OR (projection.last_interaction_at IS ?5 AND projection.public_id > ?7))";
    case PeopleOrder::name:
      return " AND (?3 = 0 OR projection.label COLLATE NOCASE > ?6"
             " OR (projection.label COLLATE NOCASE = ?6 AND projection.public_id > ?7))";
  }
  return "";
}

// With a name pattern the matches are few and spread over the whole order:
// the "+" keeps the planner from walking the order's index row by row (a
// random read per row) and lets it scan and sort the matches instead.
std::string order_clause(PeopleOrder order, bool narrow) {
  const std::string first = narrow ? "+" : "";
  switch (order) {
    case PeopleOrder::strength:
      return " ORDER BY " + first + "projection.strength DESC, projection.last_interaction_at DESC, projection.public_id";
    case PeopleOrder::recent:
      return " ORDER BY " + first +
             "(projection.last_interaction_at IS NULL), projection.last_interaction_at DESC, projection.public_id";
    case PeopleOrder::name:
      return " ORDER BY " + first + "projection.label COLLATE NOCASE, projection.public_id";
  }
  return "";
}

// The rows the request's conditions keep (its filters, then `more`), of
// visible people.
std::string filtered_visible_people(std::string_view more) {
  return std::string(kFrom) + std::string(kFilters) + std::string(more) + " AND " +
         agent_visible_person_predicate("person");
}

std::string build_main_sql(PeopleOrder order, bool narrow) {
  return "SELECT " + std::string(people_search_hit_columns()) + filtered_visible_people(keyset_condition(order)) +
         order_clause(order, narrow) + " LIMIT ?8 OFFSET ?9";
}

const std::string& main_sql(PeopleOrder order, bool narrow) {
  static const std::array<std::string, 6> texts{
      build_main_sql(PeopleOrder::strength, false), build_main_sql(PeopleOrder::recent, false),
      build_main_sql(PeopleOrder::name, false),     build_main_sql(PeopleOrder::strength, true),
      build_main_sql(PeopleOrder::recent, true),    build_main_sql(PeopleOrder::name, true)};
  return texts[static_cast<std::size_t>(order) + (narrow ? 3 : 0)];
}

const std::string& count_sql() {
  static const std::string text = "SELECT COUNT(*)" + filtered_visible_people("");
  return text;
}

BoundValue optional_text(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

// ?10 to ?13: the profile filters.
std::vector<BoundValue> profile_values(const PeopleCandidateRequest& request) {
  BoundValue platforms;
  if (!request.platforms.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : request.platforms) list.push_back(p);
    platforms = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return {optional_text(request.facet), optional_text(request.role_pattern),
          optional_text(request.organization_pattern), std::move(platforms)};
}

}  // namespace

StoreResult<PeopleSearchPage> read_agent_people_page(Connection& connection, std::uint64_t start,
                                                const PreparedPeopleSearch& prepared, std::uint64_t pool_limit) {
  PeopleSearchPage page;
  if (auto ran = run_into(connection, prepared.main, page.hits); !ran) return fail(ran.error());
  if (prepared.second) {
    if (auto ran = run_into(connection, *prepared.second, page.hits); !ran) return fail(ran.error());
  }
  page.total = prepared.total < 0 ? 0 : static_cast<std::uint64_t>(prepared.total);
  page.start = start;
  page.pool_limit = pool_limit;
  return page;
}

StoreResult<PreparedPeopleSearch> build_people_candidate_search(Connection& connection,
                                                                const PeopleCandidateRequest& request) {
  // The keyset position's own sort values, looked up again by its public id.
  std::vector<BoundValue> position{std::int64_t{0}, nullptr, nullptr, nullptr, nullptr};
  if (request.after_public_id) {
    auto row = connection.cached(
        "SELECT strength, last_interaction_at, label FROM machine_contact_projection WHERE public_id = ?1");
    if (!row) return fail(row.error());
    if (auto b = row->bind_all(*request.after_public_id); !b) return fail(b.error());
    auto step = row->step();
    if (!step) return fail(step.error());
    if (*step) {
      position = {std::int64_t{1}, row->column_double(0),
                  row->column_is_null(1) ? BoundValue{nullptr} : BoundValue{row->column_int64(1)},
                  row->column_text_or_empty(2), *request.after_public_id};
    } else {
      // The person left the projection: nothing follows a position that is
      // gone. No stored strength, label or public id sorts after these (0xFF
      // never occurs in UTF-8).
      position = {std::int64_t{1}, std::numeric_limits<double>::lowest(), nullptr, std::string("\xff\xff"),
                  std::string("\xff\xff")};
    }
  }
  PreparedPeopleSearch prepared;
  prepared.main.sql = main_sql(request.order, request.like_pattern.has_value());
  prepared.main.values = {optional_text(request.like_pattern), optional_text(request.tier)};
  prepared.main.values.insert(prepared.main.values.end(), position.begin(), position.end());
  prepared.main.values.push_back(static_cast<std::int64_t>(request.rows));
  prepared.main.values.push_back(static_cast<std::int64_t>(request.offset));
  const auto profile = profile_values(request);
  prepared.main.values.insert(prepared.main.values.end(), profile.begin(), profile.end());
  prepared.count.sql = count_sql();
  // The count binds the keyset and paging slots as NULL: it leaves them unused.
  prepared.count.values = {optional_text(request.like_pattern), optional_text(request.tier)};
  prepared.count.values.resize(9);
  prepared.count.values.insert(prepared.count.values.end(), profile.begin(), profile.end());
  if (request.count_total) {
    auto counted = connection.cached(prepared.count.sql);
    if (!counted) return fail(counted.error());
    if (auto bound = bind_values(*counted, prepared.count.values); !bound) return fail(bound.error());
    auto step = counted->step();
    if (!step) return fail(step.error());
    prepared.total = *step ? counted->column_int64(0) : 0;
  }
  return prepared;
}

StoreResult<PeopleSearchPage> search_people_candidates(Connection& connection, const PeopleCandidateRequest& request,
                                                       std::uint64_t pool_limit) {
  auto prepared = build_people_candidate_search(connection, request);
  if (!prepared) return fail(prepared.error());
  return read_agent_people_page(connection, request.offset, *prepared, pool_limit);
}

}  // namespace velk::graph
