#include "velk-graph/src/person_profile/agent_person_profile.h"

#include <algorithm>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

std::optional<std::int64_t> optional_int(const Statement& s, int column) {
  if (s.column_is_null(column)) return std::nullopt;
  return s.column_int64(column);
}

std::vector<std::string> split_kinds(const std::string& joined) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < joined.size()) {
    const auto comma = joined.find(',', start);
    const auto part = joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty() && std::find(out.begin(), out.end(), part) == out.end()) out.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

StoreResult<AgentFactsPage> read_agent_person_facts(Connection& connection, const QueryContext& query,
                                                    std::int64_t person_id, std::optional<std::int64_t> from_fact_id,
                                                    std::uint64_t limit) {
  if (auto in_time = check_query_deadline(query); !in_time) return fail(in_time.error());
  const std::uint64_t size = std::clamp<std::uint64_t>(limit, 1, 100);
  auto s = connection.cached(
      "SELECT fact.id, fact.facet, fact.kind, fact.value, fact.origin, fact.status, fact.confidence, fact.as_of, "
      "fact.first_seen, fact.last_seen, "
      "(SELECT group_concat(evidence.locator_kind, ',') FROM (SELECT locator_kind FROM person_fact_evidence e "
      "WHERE e.fact_id = fact.id ORDER BY e.ordinal) evidence) "
      "FROM person_fact fact WHERE fact.person_id = ?1 AND fact.status IN ('confirmed','inferred') "
      "AND fact.id >= ?2 ORDER BY fact.id LIMIT ?3");
  if (!s) return fail(s.error());
  if (auto b = s->bind_all(person_id, from_fact_id.value_or(std::numeric_limits<std::int64_t>::min()),
                           static_cast<std::int64_t>(size + 1));
      !b) {
    return fail(b.error());
  }
  AgentFactsPage page;
  for (;;) {
    auto step = s->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    AgentPersonFact fact;
    fact.id = s->column_int64(0);
    fact.facet = s->column_text_or_empty(1);
    fact.kind = s->column_text_or_empty(2);
    fact.value = s->column_text_or_empty(3);
    fact.origin = s->column_text_or_empty(4);
    fact.status = s->column_text_or_empty(5);
    if (!s->column_is_null(6)) fact.confidence = s->column_double(6);
    fact.as_of = optional_int(*s, 7);
    fact.first_seen = optional_int(*s, 8);
    fact.last_seen = optional_int(*s, 9);
    fact.evidence_kinds = split_kinds(s->column_text_or_empty(10));
    page.facts.push_back(std::move(fact));
  }
  if (page.facts.size() > size) {
    page.next_fact_id = page.facts[size].id;
    page.facts.resize(size);
  }
  return page;
}

StoreResult<std::optional<AgentProfileState>> read_agent_profile_state(Connection& connection,
                                                                       const QueryContext& query,
                                                                       std::int64_t person_id) {
  if (auto in_time = check_query_deadline(query); !in_time) return fail(in_time.error());
  auto s = connection.cached(
      "SELECT profile.card_version, profile.built_at, profile.source_change_seq, "
      "EXISTS (SELECT 1 FROM person_profile_dirty dirty WHERE dirty.person_id = profile.person_id), "
      "(SELECT COUNT(*) FROM (SELECT 1 FROM person_fact fact WHERE fact.person_id = profile.person_id "
      "AND fact.status IN ('confirmed','inferred') GROUP BY fact.facet, fact.kind "
      "HAVING COUNT(DISTINCT fact.normalized) > 1)) "
      "FROM person_profile profile WHERE profile.person_id = ?1");
  if (!s) return fail(s.error());
  if (auto b = s->bind_all(person_id); !b) return fail(b.error());
  auto step = s->step();
  if (!step) return fail(step.error());
  if (!*step) return std::optional<AgentProfileState>{};
  AgentProfileState state;
  state.card_version = s->column_int64(0);
  state.built_at = s->column_int64(1);
  state.source_change_seq = s->column_int64(2);
  state.rebuild_pending = s->column_int64(3) != 0;
  state.conflicts = static_cast<std::uint32_t>(std::clamp<std::int64_t>(s->column_int64(4), 0, UINT32_MAX));
  return std::optional<AgentProfileState>(state);
}

StoreResult<DerivedLayerFlags> read_derived_layer_flags(Connection& connection, const QueryContext& query,
                                                        std::int64_t person_id) {
  if (auto in_time = check_query_deadline(query); !in_time) return fail(in_time.error());
  auto s = connection.cached(
      "SELECT EXISTS (SELECT 1 FROM person_dirty_layer WHERE person_id = ?1), "
      "EXISTS (SELECT 1 FROM person_dirty_layer WHERE person_id = ?1 AND layer = 'relationship')");
  if (!s) return fail(s.error());
  if (auto b = s->bind_all(person_id); !b) return fail(b.error());
  auto step = s->step();
  if (!step) return fail(step.error());
  if (!*step) return fail(StoreErrorKind::database_error);
  return DerivedLayerFlags{s->column_int64(0) != 0, s->column_int64(1) != 0};
}

StoreResult<std::optional<RelationshipContextRow>> read_relationship_context(Connection& connection,
                                                                             const QueryContext& query,
                                                                             std::string_view public_id,
                                                                             bool enabled) {
  if (!enabled) return std::optional<RelationshipContextRow>{};
  if (auto in_time = check_query_deadline(query); !in_time) return fail(in_time.error());
  auto s = connection.cached(
      "SELECT person.public_id, context.context, CAST(round(context.confidence * 1000.0) AS INTEGER), "
      "context.derived_from, context.algorithm_version, context.computed_at "
      "FROM relationship_context context JOIN person ON person.id = context.person_id "
      "WHERE person.public_id = ?1 AND NOT EXISTS (SELECT 1 FROM person_owner_state owner_state "
      "WHERE owner_state.person_id = person.id AND owner_state.hidden = 1) LIMIT 1");
  if (!s) return fail(s.error());
  if (auto b = s->bind_all(public_id); !b) return fail(b.error());
  auto step = s->step();
  if (!step) return fail(step.error());
  std::optional<RelationshipContextRow> out;
  if (*step) {
    constexpr int kInteger = 1;
    constexpr int kText = 3;
    for (const auto& [column, type] : {std::pair{0, kText}, {1, kText}, {2, kInteger}, {3, kText}, {4, kInteger},
                                      {5, kInteger}}) {
      if (s->column_type(column) != type) return fail(StoreErrorKind::schema_error);
    }
    out = RelationshipContextRow{s->column_text_or_empty(0), s->column_text_or_empty(1), s->column_int64(2),
                                 s->column_text_or_empty(3), s->column_int64(4),        s->column_int64(5)};
  }
  if (auto in_time = check_query_deadline(query); !in_time) return fail(in_time.error());
  return out;
}

StoreResult<std::map<std::string, std::string>> read_compact_headlines(Connection& connection,
                                                                       const QueryContext& query,
                                                                       std::span<const std::string> public_ids) {
  if (auto in_time = check_query_deadline(query); !in_time) return fail(in_time.error());
  std::map<std::string, std::string> out;
  if (public_ids.empty()) return out;
  auto s = connection.cached(
      "SELECT person.public_id, (SELECT fact.value FROM person_fact fact WHERE fact.person_id = person.id "
      "AND fact.status IN ('confirmed','inferred') AND fact.facet IN ('role','identity') "
      "ORDER BY fact.facet = 'identity', fact.status = 'inferred', fact.confidence IS NULL, fact.confidence DESC, "
      "fact.id LIMIT 1) FROM person WHERE person.public_id IN (SELECT value FROM json_each(?1))");
  if (!s) return fail(s.error());
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& id : public_ids) ids.push_back(id);
  if (auto b = s->bind_all(ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); !b) {
    return fail(b.error());
  }
  for (;;) {
    auto step = s->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    if (auto headline = s->column_text(1)) out.emplace(s->column_text_or_empty(0), std::move(*headline));
  }
  return out;
}

}  // namespace velk::graph
