#include "velk-graph/src/person/exact_identifier_links.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "identity-resolution/src/normalize/profile_url.h"
#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/person/address_book_rules.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/savepoint.h"

namespace velk::graph {
namespace {

struct ExactProfile {
  std::string_view identifier_kind;
  std::string_view platform;
  std::string_view external_prefix;
  std::string url_prefix;
  std::string_view rule_id;
};

StoreResult<std::int64_t> link_exact_profiles(Connection& connection, std::int64_t person, const ExactProfile& profile) {
  std::vector<std::pair<std::int64_t, std::string>> identifiers;
  if (auto s = for_each_row(
          connection,
          "SELECT DISTINCT value.id, value.value_norm FROM source_identity card JOIN source_account account "
          "ON account.id = card.account_id JOIN identity_identifier observed ON observed.identity_id = card.id "
          "JOIN identifier value ON value.id = observed.identifier_id WHERE card.person_id = ?1 AND card.is_owner = 0 "
          "AND account.platform = 'manual' AND observed.provenance = 'owner' AND observed.valid_to IS NULL "
          "AND value.kind = ?2 AND value.is_generic = 0 ORDER BY value.id LIMIT ?3",
          [&](const Statement& row) { identifiers.emplace_back(row.column_int64(0), row.column_text_or_empty(1)); },
          person, profile.identifier_kind, kMaxExactProfileIdentifiers + 1);
      !s) {
    return fail(s.error());
  }
  if (static_cast<std::int64_t>(identifiers.size()) > kMaxExactProfileIdentifiers) {
    return fail(StoreErrorKind::record_limit);
  }
  std::int64_t merges = 0;
  for (const auto& [identifier, value] : identifiers) {
    if (!value.starts_with(profile.url_prefix)) continue;
    const std::string external_id = std::string(profile.external_prefix) + value.substr(profile.url_prefix.size());
    std::vector<std::int64_t> others;
    if (auto s = for_each_row(
            connection,
            "SELECT DISTINCT person.id FROM identity_identifier observed JOIN source_identity identity "
            "ON identity.id = observed.identity_id JOIN source_account account ON account.id = identity.account_id "
            "JOIN person ON person.id = identity.person_id WHERE observed.identifier_id = ?1 AND observed.valid_to "
            "IS NULL AND account.platform = ?2 AND identity.is_owner = 0 AND identity.strength = 'stable' "
            "AND identity.external_id = ?3 AND person.status = 'active' AND person.kind = 'contact' "
            "AND person.id <> ?4 ORDER BY person.id LIMIT 2",
            [&](const Statement& row) { others.push_back(row.column_int64(0)); }, identifier, profile.platform,
            external_id, person);
        !s) {
      return fail(s.error());
    }
    if (others.size() != 1) continue;
    auto owner_made = connection.query_bool(
        "SELECT EXISTS(SELECT 1 FROM source_identity identity JOIN source_account account ON account.id = "
        "identity.account_id WHERE identity.person_id = ?1 AND identity.is_owner = 0 AND account.platform = 'manual')",
        others.front());
    if (!owner_made) return fail(owner_made.error());
    if (*owner_made) continue;
    // A refused merge may have written before refusing; the loop goes on
    // only from where it stood.
    auto savepoint = Savepoint::begin(connection, "exact_profile_link");
    if (!savepoint) return fail(savepoint.error());
    auto merged = execute_person_merge(connection, others.front(), person,
                                       MergeBasis::of(MergeBasisKind::owner_exact_identifier), profile.rule_id, person,
                                       std::nullopt);
    if (!merged) {
      if (auto s = savepoint->rollback(); !s) return fail(s.error());
      const StoreErrorKind kind = merged.error().kind;
      if (kind == StoreErrorKind::merge_conflict || kind == StoreErrorKind::cannot_link_violation) continue;
      return fail(merged.error());
    }
    if (auto s = savepoint->release(); !s) return fail(s.error());
    if (auto s = bump_identity_revision(connection); !s) return fail(s.error());
    ++merges;
  }
  return merges;
}

}  // namespace

StoreResult<std::int64_t> link_exact_twitter_user_ids(Connection& connection, std::int64_t person_id) {
  return link_exact_profiles(connection, person_id,
                             ExactProfile{"twitter_user_url", "twitter", "user:",
                                          identity::canonical_twitter_user_url(""), "owner.exact_twitter_user_id.v1"});
}

StoreResult<std::int64_t> link_exact_facebook_user_ids(Connection& connection, std::int64_t person_id) {
  return link_exact_profiles(connection, person_id,
                             ExactProfile{"facebook_user_url", "facebook", "fbid:",
                                          std::string(identity::kFacebookProfilePrefix),
                                          "owner.exact_facebook_user_id.v1"});
}

StoreStatus record_person_owner_choices(Connection& connection, std::int64_t person_id,
                                        const std::map<std::string, std::int64_t>& explicit_choices,
                                        const std::map<std::string, std::int64_t>& card_choices) {
  constexpr std::string_view kUpsert =
      "INSERT INTO person_owner_choice(person_id, field, attribute_observation_id, created_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(person_id, field) DO UPDATE SET attribute_observation_id = excluded.attribute_observation_id, "
      "context_override_id = NULL, created_at = excluded.created_at";
  const std::int64_t now = unix_now_secs();
  for (const auto& [field, observation] : explicit_choices) {
    if (card_choices.contains(field)) continue;
    if (auto s = connection.execute(kUpsert, person_id, field, observation, now); !s) return s;
  }
  for (const auto& [field, card] : card_choices) {
    auto values = load_manual_card_values(connection, person_id, field);
    if (!values) return fail(values.error());
    std::set<std::string> distinct;
    for (const auto& value : *values) distinct.insert(value.value);
    if (distinct.size() < 2) continue;
    const auto chosen = std::find_if(values->begin(), values->end(),
                                     [&](const ManualCardValue& value) { return value.identity_id == card; });
    if (chosen == values->end()) continue;
    if (auto s = connection.execute(kUpsert, person_id, field, chosen->observation_id, now); !s) return s;
  }
  return {};
}

}  // namespace velk::graph
