#include "velk-graph/src/person/person_records.h"

#include <set>

#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/uuid.h"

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

StoreResult<std::int64_t> create_person(Connection& connection, std::string_view kind) {
  auto public_id = new_uuid_v4();
  if (!public_id) return fail(public_id.error());
  const std::int64_t now = unix_now_secs();
  if (auto s = connection.execute(
          "INSERT INTO person(public_id, kind, status, created_at, updated_at) VALUES (?1, ?2, 'active', ?3, ?3)",
          *public_id, kind, now);
      !s) {
    return fail(s.error());
  }
  return connection.last_insert_rowid();
}

StoreResult<std::optional<PersonRow>> load_active_person(Connection& connection, std::int64_t person_id) {
  auto stmt = connection.cached("SELECT id, public_id, kind FROM person WHERE id = ?1 AND status = 'active'");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<PersonRow>();
  PersonRow person;
  RowFieldReader read(*stmt);
  read(person.id, row_columns::int64, 0);
  read(person.public_id, row_columns::text, 1);
  read(person.kind, row_columns::text, 2);
  if (!read.status()) return fail(read.status().error());
  return std::optional<PersonRow>(std::move(person));
}

StoreResult<std::optional<PersonRow>> resolve_person_ref(Connection& connection, std::string_view reference) {
  auto start = starting_person(connection, reference);
  if (!start) return fail(start.error());
  if (!*start) return std::optional<PersonRow>();
  auto final_id = follow_redirects(connection, **start);
  if (!final_id) return fail(final_id.error());
  auto person = load_active_person(connection, *final_id);
  if (!person) return fail(person.error());
  if (!*person) return fail(StoreErrorKind::schema_error);  // the chain ends at a person who is not active
  auto has_identity =
      connection.query_bool("SELECT EXISTS(SELECT 1 FROM source_identity WHERE person_id = ?1)", (*person)->id);
  if (!has_identity) return fail(has_identity.error());
  if (!*has_identity) return fail(StoreErrorKind::schema_error);
  return person;
}

StoreResult<bool> is_person_visible(Connection& connection, std::int64_t person_id) {
  static const std::string sql = "SELECT EXISTS(SELECT 1 FROM person visible_person WHERE visible_person.id = ?1 AND " +
                                 person_visibility_filter("visible_person.id") + ")";
  return connection.query_bool(sql, person_id);
}

StoreResult<std::optional<PersonRow>> resolve_visible_person_ref(Connection& connection, std::string_view reference) {
  auto person = resolve_person_ref(connection, reference);
  if (!person || !*person) return person;
  auto visible = is_person_visible(connection, (*person)->id);
  if (!visible) return fail(visible.error());
  if (!*visible) return std::optional<PersonRow>();
  return person;
}

StoreResult<EligiblePersonRef> resolve_eligible_person_ref(Connection& connection, std::string_view reference) {
  auto person = resolve_visible_person_ref(connection, reference);
  if (!person) return fail(person.error());
  EligiblePersonRef answer;
  if (!*person) return answer;
  static const std::string sql = "SELECT EXISTS(SELECT 1 FROM person eligible WHERE eligible.id = ?1 AND " +
                                 person_eligibility_predicate("eligible") + ")";
  auto eligible = connection.query_bool(sql, (*person)->id);
  if (!eligible) return fail(eligible.error());
  answer.person = std::move(*person);
  answer.eligible = *eligible;
  return answer;
}

StoreStatus clear_person_after_identity_change(Connection& connection, std::int64_t person_id) {
  if (auto s = connection.execute("DELETE FROM person_owner_choice WHERE person_id = ?1", person_id); !s) return s;
  if (auto s = connection.execute("DELETE FROM llm_task WHERE person_id = ?1", person_id); !s) return s;
  return mark_person_identity_changed(connection, person_id);
}

StoreStatus mark_person_profile_dirty(Connection& connection, std::int64_t person_id) {
  return connection.execute(
      "INSERT OR IGNORE INTO person_profile_dirty(person_id, marked_at) SELECT ?1, ?2 "
      "WHERE EXISTS(SELECT 1 FROM person_profile LIMIT 1) "
      "AND EXISTS(SELECT 1 FROM person WHERE id = ?1 AND kind = 'contact')",
      person_id, unix_now_secs());
}

StoreStatus mark_person_identity_changed(Connection& connection, std::int64_t person_id) {
  if (auto s = mark_person_profile_dirty(connection, person_id); !s) return s;
  if (auto s = connection.execute(
          "INSERT INTO context_portrait(person_id, revision) "
          "SELECT affected.person_id, randomblob(16) FROM ("
          "SELECT portrait.person_id FROM context_portrait portrait WHERE portrait.person_id = ?1 "
          "UNION SELECT ?1 WHERE EXISTS(SELECT 1 FROM context_claim_binding binding "
          "JOIN source_identity subject ON subject.id = binding.subject_identity_id WHERE subject.person_id = ?1) "
          "UNION SELECT subject.person_id FROM context_claim_binding binding "
          "JOIN source_identity speaker ON speaker.id = binding.speaker_identity_id "
          "JOIN source_identity subject ON subject.id = binding.subject_identity_id WHERE speaker.person_id = ?1 "
          "UNION SELECT subject.person_id FROM context_claim_quote_binding quote "
          "JOIN source_identity speaker ON speaker.id = quote.speaker_identity_id "
          "JOIN context_claim_binding binding ON binding.claim_key = quote.claim_key "
          "JOIN source_identity subject ON subject.id = binding.subject_identity_id WHERE speaker.person_id = ?1"
          ") affected WHERE affected.person_id IS NOT NULL "
          "ON CONFLICT(person_id) DO UPDATE SET dirty=1,revision=excluded.revision,build_json=NULL",
          person_id);
      !s) {
    return s;
  }
  auto state = connection.query_row(
      "SELECT EXISTS(SELECT 1 FROM derived_layer_state), "
      "EXISTS(SELECT 1 FROM profile_snapshot WHERE person_id = ?1)",
      person_id);
  if (!state) return fail(state.error());
  const bool has_layers = state->column_int64(0) != 0;
  const bool has_snapshot = state->column_int64(1) != 0;
  state = Statement();
  if (has_layers) {
    for (const std::string_view layer : {"group", "relationship", "context", "tier"}) {
      if (auto s = connection.execute("INSERT OR IGNORE INTO person_dirty_layer(person_id, layer) VALUES (?1, ?2)",
                                      person_id, layer);
          !s) {
        return s;
      }
    }
  }
  if (has_snapshot) {
    const std::int64_t now = unix_now_secs();
    if (auto s = connection.execute(
            "UPDATE profile_snapshot SET is_current = 0 WHERE person_id = ?1 AND is_current = 1", person_id);
        !s) {
      return s;
    }
    if (auto s = connection.execute(
            "UPDATE profile_observation SET stale_at = ?2 WHERE person_id = ?1 AND stale_at IS NULL", person_id, now);
        !s) {
      return s;
    }
    if (auto s = connection.execute(
            "INSERT INTO profile_recompute_request(person_id, reason, state, enqueued_at, updated_at) "
            "VALUES (?1, 'identity_changed', 'pending', ?2, ?2) ON CONFLICT(person_id) DO UPDATE SET "
            "reason = 'identity_changed', state = 'pending', updated_at = excluded.updated_at",
            person_id, now);
        !s) {
      return s;
    }
  }
  if (has_layers || has_snapshot) {
    return connection.execute("UPDATE person SET updated_at = ?2 WHERE id = ?1 AND updated_at IS NOT ?2", person_id,
                              unix_now_secs());
  }
  return {};
}

}  // namespace velk::graph
