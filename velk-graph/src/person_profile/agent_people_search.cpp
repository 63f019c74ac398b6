#include "velk-graph/src/person_profile/agent_people_search.h"

#include <algorithm>

#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/person_profile/person_facts.h"
#include "velk-graph/src/person_profile/projection_readiness.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

constexpr std::int64_t kRelationshipThreadLayerVersion = 2;

bool is_fact_facet(std::string_view text) {
  for (const auto facet : {FactFacet::identity, FactFacet::role, FactFacet::capability, FactFacet::interest,
                           FactFacet::need, FactFacet::offer, FactFacet::context, FactFacet::commitment}) {
    if (fact_facet_text(facet) == text) return true;
  }
  return false;
}

// The deadline, then the projection: both refusals come before any read.
StoreStatus ready_for_agent_read(Connection& connection, const QueryContext& query) {
  if (auto in_time = check_query_deadline(query); !in_time) return in_time;
  auto needs_work = probe_contact_projection(connection);
  if (!needs_work) return fail(needs_work.error());
  if (*needs_work) return fail(StoreErrorKind::busy);
  return {};
}

}  // namespace

std::string agent_visible_person_predicate(std::string_view alias) {
  return person_visibility_filter(std::string(alias) + ".id") + " AND " + person_eligibility_predicate(alias);
}

StoreResult<bool> relationship_thread_layer_ready(Connection& connection) {
  auto row = connection.cached("SELECT version FROM derived_layer_state WHERE layer = 'relationship_thread'");
  if (!row) return fail(row.error());
  auto step = row->step();
  if (!step) return fail(step.error());
  return *step && row->column_int64(0) == kRelationshipThreadLayerVersion;
}

StoreResult<std::optional<AgentProjectionRow>> read_person_projection_for_agent(Connection& connection,
                                                                               const QueryContext& query,
                                                                               std::int64_t person_id) {
  if (auto ready = ready_for_agent_read(connection, query); !ready) return fail(ready.error());
  static const std::string sql =
      "SELECT " + std::string(people_search_hit_columns()) +
      ", projection.contactability FROM machine_contact_projection projection JOIN person ON person.id = "
      "projection.person_id WHERE projection.person_id = ?1 AND " +
      agent_visible_person_predicate("person");
  auto s = connection.cached(sql);
  if (!s) return fail(s.error());
  if (auto b = s->bind_all(person_id); !b) return fail(b.error());
  auto step = s->step();
  if (!step) return fail(step.error());
  if (!*step) return std::optional<AgentProjectionRow>{};
  AgentProjectionRow row{read_people_search_hit(*s, 11), s->column_int64(12)};
  return std::optional<AgentProjectionRow>(std::move(row));
}

StoreResult<LabelSearchPage> search_people_by_label(Connection& connection, const QueryContext& query,
                                                    std::string_view text,
                                                    const std::optional<std::string>& after_public_id,
                                                    std::uint64_t page_size) {
  if (auto ready = ready_for_agent_read(connection, query); !ready) return fail(ready.error());
  const std::uint64_t size = std::clamp<std::uint64_t>(page_size, 1, kMaxLabelPage);
  static const std::string sql =
      "WITH cursor_key AS MATERIALIZED (SELECT lower(cursor_projection.label) AS label_nocase "
      "FROM person cursor_person JOIN machine_contact_projection cursor_projection "
      "ON cursor_projection.person_id = cursor_person.id WHERE cursor_person.public_id = ?3) "
      "SELECT person.public_id, projection.label FROM machine_contact_projection projection "
      "CROSS JOIN person ON person.id = projection.person_id WHERE " +
      agent_visible_person_predicate("person") +
      " AND projection.label <> 'Без имени' AND projection.label LIKE ?1 ESCAPE '\\' "
      "AND (?2 = 0 OR lower(projection.label) > (SELECT label_nocase FROM cursor_key) "
      "OR (lower(projection.label) = (SELECT label_nocase FROM cursor_key) AND person.public_id > ?3)) "
      "ORDER BY lower(projection.label), person.public_id LIMIT ?4";
  auto s = connection.cached(sql);
  if (!s) return fail(s.error());
  if (auto b = s->bind_all(like_contains_pattern(text), after_public_id.has_value(),
                           after_public_id.value_or(std::string()), static_cast<std::int64_t>(size + 1));
      !b) {
    return fail(b.error());
  }
  LabelSearchPage page;
  for (;;) {
    auto step = s->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    page.rows.push_back({s->column_text_or_empty(0), s->column_text_or_empty(1)});
  }
  if (page.rows.size() > size) {
    page.rows.resize(size);
    page.next_after = page.rows.back().public_id;
  }
  return page;
}

StoreResult<AgentPeoplePage> prepare_agent_people_search(Connection& connection, const QueryContext& query,
                                                         const AgentPeopleSearchRequest& request,
                                                         const std::optional<AgentPeopleCursor>& cursor) {
  if (auto in_time = check_query_deadline(query); !in_time) return fail(in_time.error());
  if (request.page_size > kMaxAgentPeoplePage || (request.offset && cursor) ||
      request.offset.value_or(0) > kMaxAgentPeopleOffset ||
      (request.text && request.text->size() > kMaxAgentPeopleTextBytes) ||
      (request.role && (request.role->empty() || request.role->size() > 128)) ||
      (request.organization && (request.organization->empty() || request.organization->size() > 256)) ||
      (request.facet && !is_fact_facet(*request.facet))) {
    return fail(StoreErrorKind::record_limit);
  }
  if (cursor && !(cursor->settings == request)) return fail(StoreErrorKind::record_limit);
  if (request.filters_by_relationship) {
    auto ready = relationship_thread_layer_ready(connection);
    if (!ready) return fail(ready.error());
    if (!*ready) return fail(StoreErrorKind::busy);
  }
  if (auto ready = ready_for_agent_read(connection, query); !ready) return fail(ready.error());

  const std::uint64_t size = std::max<std::uint64_t>(request.page_size, 1);
  PeopleCandidateRequest candidates;
  if (request.text) candidates.like_pattern = like_contains_pattern(*request.text);
  candidates.tier = request.tier;
  candidates.facet = request.facet;
  if (request.role) candidates.role_pattern = like_contains_pattern(*request.role);
  if (request.organization) candidates.organization_pattern = like_contains_pattern(*request.organization);
  candidates.platforms = request.platforms;
  candidates.order = request.order;
  if (cursor) candidates.after_public_id = cursor->after_public_id;
  candidates.offset = request.offset.value_or(0) * size;
  candidates.rows = size + 1;
  candidates.count_total = !cursor;
  auto found = search_people_candidates(connection, candidates, size);
  if (!found) return fail(found.error());

  AgentPeoplePage page;
  page.rows = std::move(found->hits);
  page.total = found->total;
  if (page.rows.size() > size) {
    page.rows.resize(size);
    page.next = AgentPeopleCursor{page.rows.back().public_id, request};
  }
  if (auto in_time = check_query_deadline(query); !in_time) return fail(in_time.error());
  return page;
}

}  // namespace velk::graph
