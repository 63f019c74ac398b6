#include "velk-graph/src/identity_store/identity_display_name.h"

#include <array>

#include "identity-resolution/src/names/name_keys.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

namespace {

// A live name is current only while the newest display-name event of its
// account and subject is the very observation it came from, and that event
// is an 'observed' one (a later withdrawal makes it stale).
constexpr std::string_view kObservationsSql =
    "WITH last_live AS ("
    " SELECT account_id, subject, MAX(id) AS last_id FROM account_observation"
    " WHERE field = 'display_name' AND scope = '' AND event IN ('observed', 'withdrawn')"
    " GROUP BY account_id, subject)"
    " SELECT attribute.id, attribute.identity_id, attribute.value, attribute.provenance,"
    " COALESCE(attribute.as_of, attribute.recorded_at),"
    " CASE WHEN attribute.provenance <> 'live' THEN 1"
    " WHEN source.id = last_live.last_id AND source.event = 'observed'"
    " AND source.account_id = identity.account_id AND source.subject = identity.external_id"
    " AND source.field = 'display_name' AND source.scope = '' THEN 1 ELSE 0 END"
    " FROM identity_attribute_observation attribute"
    " JOIN source_identity identity ON identity.id = attribute.identity_id"
    " LEFT JOIN account_observation source"
    " ON source.id = CAST(substr(attribute.observation_key, length('account_observation:') + 1) AS INTEGER)"
    " LEFT JOIN last_live ON last_live.account_id = identity.account_id"
    " AND last_live.subject = identity.external_id"
    " WHERE attribute.field = 'display_name' AND (?1 IS NULL OR attribute.identity_id = ?1)"
    " ORDER BY attribute.identity_id, attribute.id";

// Rank of a provenance; owner is chosen first. 0 for an unknown text.
int provenance_rank(std::string_view provenance) {
  if (provenance == "archive") return 1;
  if (provenance == "live") return 2;
  if (provenance == "owner") return 3;
  return 0;
}

}  // namespace

StoreResult<std::vector<DisplayNameObservation>> load_display_name_observations(
    Connection& connection, std::optional<std::int64_t> identity_id) {
  auto statement = connection.cached(kObservationsSql);
  if (!statement) return fail(statement.error());
  StoreStatus bound = identity_id ? statement->bind_int64(1, *identity_id) : statement->bind_null(1);
  if (!bound) return fail(bound.error());
  std::vector<DisplayNameObservation> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    rows.push_back(DisplayNameObservation{statement->column_int64(0), statement->column_int64(1),
                                          statement->column_text_or_empty(2), statement->column_text_or_empty(3),
                                          statement->column_int64(4), statement->column_int64(5)});
  }
  return rows;
}

std::optional<std::size_t> choose_display_name(const std::vector<DisplayNameObservation>& observations,
                                               std::size_t begin, std::size_t end, bool& malformed) {
  std::array<std::optional<std::size_t>, 4> newest{};
  for (std::size_t i = begin; i < end; ++i) {
    const int rank = provenance_rank(observations[i].provenance);
    if (rank == 0 || (observations[i].current != 0 && observations[i].current != 1)) {
      malformed = true;
      return std::nullopt;
    }
    newest[static_cast<std::size_t>(rank)] = i;
  }
  for (std::size_t rank = 3; rank >= 1; --rank) {
    const auto& kept = newest[rank];
    if (kept && observations[*kept].current == 1 && identity::contains_letter(observations[*kept].value)) {
      return kept;
    }
  }
  return std::nullopt;
}

StoreResult<std::optional<std::string>> preferred_display_name(Connection& connection, std::int64_t identity_id) {
  auto observations = load_display_name_observations(connection, identity_id);
  if (!observations) return fail(observations.error());
  bool malformed = false;
  auto chosen = choose_display_name(*observations, 0, observations->size(), malformed);
  if (malformed) return fail(StoreErrorKind::schema_error);
  if (chosen) return std::optional<std::string>{(*observations)[*chosen].value};
  auto statement = connection.cached("SELECT label FROM source_identity WHERE id = ?1");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_int64(1, identity_id); !b) return fail(b.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return statement->column_text(0);
}

StoreResult<std::optional<std::string>> identity_full_name(Connection& connection, std::int64_t identity_id) {
  auto name = preferred_display_name(connection, identity_id);
  if (!name) return fail(name.error());
  if (!*name) return std::optional<std::string>{};
  auto key = identity::exact_name_key(**name);
  if (!key) return std::optional<std::string>{};
  std::size_t words = 0;
  bool in_word = false;
  for (unsigned char c : *key) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  if (words < 2) return std::optional<std::string>{};
  return key;
}

}  // namespace velk::graph
