#include "velk-graph/src/identity_store/journal_replay.h"

#include <algorithm>
#include <span>
#include <vector>

#include "identity-resolution/src/normalize/phone.h"
#include "velk-graph/src/identity_journal/identity_journal.h"
#include "velk-graph/src/person/owner_join_cohorts.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

namespace {

constexpr std::size_t kScopeChunk = 256;

std::unexpected<ReplayFailure> store_failure(StoreError error) {
  return std::unexpected(ReplayFailure{ReplayFailure::Kind::store, std::move(error)});
}
std::unexpected<ReplayFailure> replay_failure(ReplayFailure::Kind kind) {
  return std::unexpected(ReplayFailure{kind, {}});
}

std::expected<std::int64_t, ReplayFailure> current_revision(Connection& connection) {
  auto revision = connection.query_int64("SELECT revision FROM identity_resolution_state WHERE id = 'default'");
  if (!revision) return store_failure(revision.error());
  if (*revision < 0) return replay_failure(ReplayFailure::Kind::value_out_of_range);
  return *revision;
}

std::expected<void, ReplayFailure> check_identity_revision(Connection& connection, std::int64_t expected) {
  auto revision = current_revision(connection);
  if (!revision) return std::unexpected(revision.error());
  if (*revision != expected) return replay_failure(ReplayFailure::Kind::stale_snapshot);
  return {};
}

std::string id_array(std::span<const std::int64_t> ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i == 0 ? "" : ",") + std::to_string(ids[i]);
  return out + "]";
}

// Runs `sql` with one chunk of ids (a JSON array in ?1) at a time.
template <class OnRow>
std::expected<void, ReplayFailure> for_chunks(Connection& connection, std::string_view sql,
                                              const std::vector<std::int64_t>& ids, OnRow on_row) {
  for (std::size_t start = 0; start < ids.size(); start += kScopeChunk) {
    const auto chunk = std::span(ids).subspan(start, std::min(kScopeChunk, ids.size() - start));
    auto stmt = connection.cached(sql);
    if (!stmt) return store_failure(stmt.error());
    if (auto bound = stmt->bind_all(id_array(chunk)); !bound) return store_failure(bound.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return store_failure(row.error());
      if (!*row) break;
      on_row(*stmt);
    }
  }
  return {};
}

identity::IdentityStrength strength_kind(std::string_view text) {
  if (text == "handle") return identity::IdentityStrength::handle;
  if (text == "scoped") return identity::IdentityStrength::scoped;
  return identity::IdentityStrength::stable;
}

// Widens the changed ids into what the resolver looks at for them.
std::expected<identity::ComponentChanges, ReplayFailure> expand_change_scope(
    Connection& connection, std::set<std::int64_t> identities, std::set<std::int64_t> persons,
    const std::set<std::int64_t>& identifiers) {
  identity::ComponentChanges changes;
  // Every live member of an owner join cohort of a changed identity.
  if (!identities.empty()) {
    auto cohorts = live_cohort_members(connection, identities);
    if (!cohorts) return store_failure(cohorts.error());
    for (const auto& [cohort, members] : *cohorts)
      for (const auto& member : members)
        if (member.identity_id) identities.insert(*member.identity_id);
  }
  const std::vector<std::int64_t> identity_list(identities.begin(), identities.end());
  auto facts = for_chunks(
      connection,
      "SELECT i.id, i.person_id, a.platform, i.external_id, i.strength, i.is_owner FROM source_identity i "
      "JOIN source_account a ON a.id = i.account_id WHERE i.id IN (SELECT value FROM json_each(?1))",
      identity_list, [&](const Statement& row) {
        identity::ChangedIdentity changed{row.column_int64(0),        row.column_is_null(1) ? 0 : row.column_int64(1),
                                          row.column_text_or_empty(2), row.column_text_or_empty(3),
                                          strength_kind(row.column_text_or_empty(4)), row.column_int64(5) != 0};
        if (changed.person_id > 0) persons.insert(changed.person_id);
        changes.identities.push_back(std::move(changed));
      });
  if (!facts) return std::unexpected(facts.error());
  auto cards = for_chunks(connection,
                          "SELECT dedup_key FROM address_book_card WHERE identity_id IN "
                          "(SELECT value FROM json_each(?1)) AND dedup_key IS NOT NULL",
                          identity_list, [&](const Statement& row) {
                            changes.card_dedup_keys.push_back(row.column_text_or_empty(0));
                          });
  if (!cards) return std::unexpected(cards.error());
  const std::vector<std::int64_t> identifier_list(identifiers.begin(), identifiers.end());
  auto phones = for_chunks(
      connection,
      "SELECT value_norm FROM identifier WHERE kind = 'phone' AND id IN (SELECT value FROM json_each(?1))",
      identifier_list, [&](const Statement& row) {
        std::string value = row.column_text_or_empty(0);
        if (value.size() >= 9 && value.starts_with(identity::kUnparsedPhonePrefix))
          value.erase(0, identity::kUnparsedPhonePrefix.size());
        const auto normal = identity::normalize_phone(value, std::nullopt);
        if (!std::holds_alternative<identity::PhoneRejected>(normal))
          if (auto key = identity::phone_nsn_key(normal); !key.empty())
            changes.phone_nsn_keys.push_back(std::move(key));
      });
  if (!phones) return std::unexpected(phones.error());
  changes.identity_ids = identity_list;
  changes.person_ids.assign(persons.begin(), persons.end());
  changes.identifier_ids = identifier_list;
  return changes;
}

}  // namespace

std::expected<void, ReplayFailure> replay_identity_journal(Connection& connection, std::int64_t& expected_revision,
                                                           JournalReplayState* state, CandidateSkips& skips) {
  if (state == nullptr) return check_identity_revision(connection, expected_revision);
  auto token = read_identity_watch_token(connection);
  if (!token) return store_failure(token.error());
  // Our watch was disarmed or replaced: the journal no longer speaks for
  // everything that changed.
  if (!*token || **token != state->token) return check_identity_revision(connection, expected_revision);

  std::set<std::int64_t> identities, persons, identifiers;
  bool rebuild = false;
  std::int64_t last = state->cursor;
  {
    auto stmt = connection.cached(
        "SELECT seq, identity_id, person_id, identifier_id FROM identity_change_journal WHERE seq > ?1 ORDER BY seq");
    if (!stmt) return store_failure(stmt.error());
    if (auto bound = stmt->bind_all(state->cursor); !bound) return store_failure(bound.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return store_failure(row.error());
      if (!*row) break;
      last = std::max(last, stmt->column_int64(0));
      const bool any = !stmt->column_is_null(1) || !stmt->column_is_null(2) || !stmt->column_is_null(3);
      if (!any) rebuild = true;
      if (!stmt->column_is_null(1)) identities.insert(stmt->column_int64(1));
      if (!stmt->column_is_null(2)) persons.insert(stmt->column_int64(2));
      if (!stmt->column_is_null(3)) identifiers.insert(stmt->column_int64(3));
    }
  }
  if (rebuild) return replay_failure(ReplayFailure::Kind::stale_snapshot);
  if (!identities.empty() || !persons.empty() || !identifiers.empty()) {
    auto scope = expand_change_scope(connection, std::move(identities), std::move(persons), identifiers);
    if (!scope) return std::unexpected(scope.error());
    if (state->index)
      for (const auto anchor : identity::affected_components(*state->index, *scope))
        state->dirty_anchors.insert(static_cast<std::int64_t>(anchor));
    skips.dirty_identities.insert(scope->identity_ids.begin(), scope->identity_ids.end());
    skips.dirty_persons.insert(scope->person_ids.begin(), scope->person_ids.end());
    skips.dirty_identifiers.insert(scope->identifier_ids.begin(), scope->identifier_ids.end());
  }
  state->cursor = last;
  auto revision = current_revision(connection);
  if (!revision) return std::unexpected(revision.error());
  expected_revision = *revision;
  return {};
}

std::expected<void, ReplayFailure> close_replay_window(Connection& connection, std::int64_t& expected_revision,
                                                       JournalReplayState* state) {
  if (state != nullptr) {
    auto head = max_identity_journal_seq(connection);
    if (!head) return store_failure(head.error());
    state->cursor = *head;
  }
  auto revision = current_revision(connection);
  if (!revision) return std::unexpected(revision.error());
  expected_revision = *revision;
  return {};
}

}  // namespace velk::graph
