#include "velk-graph/src/identity/frequency_generic.h"

#include <array>
#include <optional>
#include <set>
#include <string>

#include "identity-resolution/src/resolver/generic_identifiers.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

namespace {

StoreResult<std::set<std::int64_t>> shared_identifiers(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT observed.identifier_id, account.platform, identity.external_id, identity.strength, card.dedup_key "
      "FROM identity_identifier observed JOIN source_identity identity ON identity.id = observed.identity_id "
      "JOIN source_account account ON account.id = identity.account_id "
      "LEFT JOIN address_book_card card ON card.identity_id = identity.id "
      "WHERE observed.valid_to IS NULL ORDER BY observed.identifier_id");
  if (!statement) return fail(statement.error());
  std::set<std::int64_t> shared;
  std::optional<std::int64_t> current;
  identity::ContributorMap footprint;
  auto close_group = [&] {
    if (current && footprint.ambiguous()) shared.insert(*current);
    footprint = identity::ContributorMap{};
  };
  for (;;) {
    auto step = statement->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    const std::int64_t identifier_id = statement->column_int64(0);
    if (current != identifier_id) {
      close_group();
      current = identifier_id;
    }
    // Only a strength of exactly "stable" lets a platform id count.
    const auto strength = statement->column_text_or_empty(3) == "stable" ? identity::IdentityStrength::stable
                                                                           : identity::IdentityStrength::handle;
    std::array<std::string, 1> card_key;
    std::span<const std::string> card_keys;
    if (auto key = statement->column_text(4)) {
      card_key[0] = std::move(*key);
      card_keys = card_key;
    }
    footprint.add(statement->column_text_or_empty(1), statement->column_text_or_empty(2), strength, card_keys);
  }
  close_group();
  return shared;
}

}  // namespace

StoreStatus refresh_frequency_generic(Connection& connection) {
  if (auto s = connection.execute(
          "DELETE FROM identifier WHERE policy_generic = 0 "
          "AND NOT EXISTS (SELECT 1 FROM identity_identifier observed WHERE observed.identifier_id = identifier.id)");
      !s) {
    return s;
  }
  auto shared = shared_identifiers(connection);
  if (!shared) return fail(shared.error());
  std::set<std::int64_t> flagged;
  {
    auto statement = connection.prepare("SELECT id FROM identifier WHERE frequency_generic <> 0 ORDER BY id");
    if (!statement) return fail(statement.error());
    for (;;) {
      auto step = statement->step();
      if (!step) return fail(step.error());
      if (!*step) break;
      flagged.insert(statement->column_int64(0));
    }
  }
  // Only real changes are written, so a watching journal sees no churn.
  for (std::int64_t id : flagged) {
    if (shared->contains(id)) continue;
    if (auto s = connection.execute("UPDATE identifier SET frequency_generic = 0 WHERE id = ?1", id); !s) return s;
  }
  for (std::int64_t id : *shared) {
    if (flagged.contains(id)) continue;
    if (auto s = connection.execute("UPDATE identifier SET frequency_generic = 1 WHERE id = ?1", id); !s) return s;
  }
  return {};
}

}  // namespace velk::graph
