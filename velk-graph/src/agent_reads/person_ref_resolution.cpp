#include "velk-graph/src/agent_reads/person_ref_resolution.h"

#include <set>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {

constexpr std::string_view kPersonPrefix = "person:";
constexpr std::string_view kIdentityPrefix = "identity:";

// Column 0 of the first row, absent when there is none.
template <class... Args>
StoreResult<std::optional<std::int64_t>> optional_id(Connection& connection, std::string_view sql,
                                                     const Args&... args) {
  auto stmt = connection.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(args...); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  auto id = row_columns::optional_int64(*stmt, 0);
  if (!id) return fail(id.error());
  return *id;
}

StoreResult<std::optional<std::int64_t>> person_by_public_id(Connection& connection, std::string_view public_id) {
  return optional_id(connection, "SELECT id FROM person WHERE public_id = ?1", public_id);
}

StoreResult<std::optional<std::int64_t>> person_by_identity(Connection& connection, std::string_view public_id) {
  return optional_id(connection, "SELECT person_id FROM source_identity WHERE public_id = ?1", public_id);
}

StoreResult<std::optional<std::int64_t>> starting_person(Connection& connection, std::string_view reference) {
  if (reference.starts_with(kPersonPrefix)) {
    const auto rest = reference.substr(kPersonPrefix.size());
    if (rest.empty()) return std::optional<std::int64_t>();
    return person_by_public_id(connection, rest);
  }
  if (reference.starts_with(kIdentityPrefix)) {
    const auto rest = reference.substr(kIdentityPrefix.size());
    if (rest.empty()) return std::optional<std::int64_t>();
    return person_by_identity(connection, rest);
  }
  if (reference.empty()) return std::optional<std::int64_t>();
  auto person = person_by_public_id(connection, reference);
  if (!person || *person) return person;
  return person_by_identity(connection, reference);
}

// The end of the person's redirect chain.
StoreResult<std::int64_t> follow_redirects(Connection& connection, std::int64_t person_id) {
  std::set<std::int64_t> visited;
  std::int64_t current = person_id;
  for (int lookup = 0; lookup <= kMaxPersonRedirectHops; ++lookup) {
    if (!visited.insert(current).second) return fail(StoreErrorKind::schema_error);
    auto target = optional_id(connection, "SELECT to_person_id FROM person_redirect WHERE from_person_id = ?1", current);
    if (!target) return fail(target.error());
    if (!*target) return current;
    if (**target == current) return fail(StoreErrorKind::schema_error);
    current = **target;
  }
  return fail(StoreErrorKind::schema_error);
}

}  // namespace

StoreResult<std::optional<PersonRow>> resolve_person_ref(Connection& connection, std::string_view reference) {
  auto start = starting_person(connection, reference);
  if (!start) return fail(start.error());
  if (!*start) return std::optional<PersonRow>();
  auto final_id = follow_redirects(connection, **start);
  if (!final_id) return fail(final_id.error());

  PersonRow person;
  {
    auto stmt = connection.cached("SELECT id, public_id, kind FROM person WHERE id = ?1 AND status = 'active'");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(*final_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(StoreErrorKind::schema_error);  // the chain ends at a person who is not active
    RowFieldReader read(*stmt);
    read(person.id, row_columns::int64, 0);
    read(person.public_id, row_columns::text, 1);
    read(person.kind, row_columns::text, 2);
    if (!read.status()) return fail(read.status().error());
  }
  auto has_identity =
      connection.query_bool("SELECT EXISTS(SELECT 1 FROM source_identity WHERE person_id = ?1)", person.id);
  if (!has_identity) return fail(has_identity.error());
  if (!*has_identity) return fail(StoreErrorKind::schema_error);
  return std::optional<PersonRow>(std::move(person));
}

}  // namespace velk::graph
