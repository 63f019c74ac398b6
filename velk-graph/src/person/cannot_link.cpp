#include "velk-graph/src/person/cannot_link.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <variant>

#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

// A binding key resolves through its account (platform, account external id)
// to the identity with its identity external id.
#define VELK_BINDING_SIDES                                                                                     \
  "FROM owner_cannot_link_binding binding "                                                                    \
  "JOIN source_account a_account ON a_account.platform = binding.a_platform "                                  \
  "AND a_account.external_id = binding.a_account_external_id "                                                 \
  "JOIN source_identity a ON a.account_id = a_account.id AND a.external_id = binding.a_identity_external_id " \
  "JOIN source_account b_account ON b_account.platform = binding.b_platform "                                  \
  "AND b_account.external_id = binding.b_account_external_id "                                                 \
  "JOIN source_identity b ON b.account_id = b_account.id AND b.external_id = binding.b_identity_external_id "

IdentityPair ordered_pair(std::int64_t a, std::int64_t b) { return a < b ? IdentityPair{a, b} : IdentityPair{b, a}; }

}  // namespace

StoreResult<bool> persons_have_cannot_link(Connection& connection, std::int64_t person_a, std::int64_t person_b) {
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM cannot_link deny "
      "JOIN source_identity a ON a.id = deny.identity_a JOIN source_identity b ON b.id = deny.identity_b "
      "WHERE (a.person_id = ?1 AND b.person_id = ?2) OR (a.person_id = ?2 AND b.person_id = ?1))",
      person_a, person_b);
}

StoreResult<bool> any_cannot_link_within(Connection& connection, std::span<const std::int64_t> identity_ids) {
  const std::string ids = nlohmann::json(std::vector<std::int64_t>(identity_ids.begin(), identity_ids.end())).dump();
  return connection.query_bool(
      "WITH members AS MATERIALIZED (SELECT value AS id FROM json_each(?1)) SELECT EXISTS(SELECT 1 FROM members "
      "wanted CROSS JOIN cannot_link deny ON deny.identity_a=wanted.id JOIN members other ON other.id=deny.identity_b)",
      ids);
}

StoreResult<std::set<IdentityPair>> lift_model_undo_denials(Connection& connection, std::int64_t person_a,
                                                            std::int64_t person_b) {
  struct Binding {
    std::int64_t id;
    IdentityPair pair;
    bool owner_denied;
    std::int64_t created_at;
  };
  std::vector<Binding> bindings;
  if (auto s = for_each_row(
          connection,
          "SELECT binding.id, MIN(a.id, b.id), MAX(a.id, b.id), binding.owner_denied, binding.created_at "
          VELK_BINDING_SIDES "WHERE binding.model_merge_undo = 1 AND ((a.person_id = ?1 AND b.person_id = ?2) "
          "OR (a.person_id = ?2 AND b.person_id = ?1))",
          [&](const Statement& row) {
            bindings.push_back(Binding{row.column_int64(0), {row.column_int64(1), row.column_int64(2)},
                                       row.column_int64(3) != 0, row.column_int64(4)});
          },
          person_a, person_b);
      !s) {
    return fail(s.error());
  }
  std::set<IdentityPair> lifted;
  for (const auto& binding : bindings) {
    if (binding.owner_denied) {
      if (auto s = connection.execute("UPDATE owner_cannot_link_binding SET model_merge_undo=0 WHERE id=?1", binding.id);
          !s) {
        return fail(s.error());
      }
      if (auto s = connection.execute(
              "INSERT INTO cannot_link(identity_a,identity_b,created_at,model_merge_undo) VALUES (?1,?2,?3,0) "
              "ON CONFLICT(identity_a,identity_b) DO UPDATE SET model_merge_undo=0",
              binding.pair.first, binding.pair.second, binding.created_at);
          !s) {
        return fail(s.error());
      }
    } else {
      if (auto s = connection.execute("DELETE FROM owner_cannot_link_binding WHERE id=?1", binding.id); !s) {
        return fail(s.error());
      }
      lifted.insert(binding.pair);
    }
  }
  if (auto s = for_each_row(
          connection,
          "DELETE FROM cannot_link WHERE model_merge_undo = 1 AND ("
          "(identity_a IN (SELECT id FROM source_identity WHERE person_id = ?1) "
          "AND identity_b IN (SELECT id FROM source_identity WHERE person_id = ?2)) OR "
          "(identity_a IN (SELECT id FROM source_identity WHERE person_id = ?2) "
          "AND identity_b IN (SELECT id FROM source_identity WHERE person_id = ?1))) RETURNING identity_a, identity_b",
          [&](const Statement& row) { lifted.insert({row.column_int64(0), row.column_int64(1)}); }, person_a,
          person_b);
      !s) {
    return fail(s.error());
  }
  return lifted;
}

StoreStatus record_owner_denial(Connection& connection, std::int64_t identity_a, std::int64_t identity_b) {
  if (auto s = connection.execute(
          "UPDATE cannot_link SET model_merge_undo=0 WHERE identity_a=?1 AND identity_b=?2 AND model_merge_undo=1",
          identity_a, identity_b);
      !s) {
    return s;
  }
  return upsert_cannot_link_binding(connection, identity_a, identity_b, false);
}

StoreResult<IdentityBindingKey> load_identity_binding_key(Connection& connection, std::int64_t identity_id) {
  auto row = connection.query_row(
      "SELECT account.platform, account.external_id, identity.external_id FROM source_identity identity "
      "JOIN source_account account ON account.id = identity.account_id WHERE identity.id = ?1",
      identity_id);
  if (!row) return fail(row.error());
  return IdentityBindingKey{row->column_text_or_empty(0), row->column_text_or_empty(1), row->column_text_or_empty(2)};
}

StoreResult<std::pair<IdentityBindingKey, IdentityBindingKey>> ordered_binding_keys(Connection& connection,
                                                                                    std::int64_t identity_a,
                                                                                    std::int64_t identity_b) {
  auto a = load_identity_binding_key(connection, identity_a);
  if (!a) return fail(a.error());
  auto b = load_identity_binding_key(connection, identity_b);
  if (!b) return fail(b.error());
  if (*b < *a) return std::pair{std::move(*b), std::move(*a)};
  return std::pair{std::move(*a), std::move(*b)};
}

StoreStatus upsert_cannot_link_binding(Connection& connection, std::int64_t identity_a, std::int64_t identity_b,
                                       bool model_merge_undo) {
  auto keys = ordered_binding_keys(connection, identity_a, identity_b);
  if (!keys) return fail(keys.error());
  const auto& [low, high] = *keys;
  if (low == high) return {};
  return connection.execute(
      "INSERT INTO owner_cannot_link_binding(a_platform, a_account_external_id, a_identity_external_id, b_platform, "
      "b_account_external_id, b_identity_external_id, created_at, model_merge_undo, owner_denied) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, NOT ?8) ON CONFLICT(a_platform,a_account_external_id,a_identity_external_id, "
      "b_platform,b_account_external_id,b_identity_external_id) DO UPDATE SET "
      "model_merge_undo=MAX(owner_cannot_link_binding.model_merge_undo, excluded.model_merge_undo), "
      "owner_denied=MAX(owner_cannot_link_binding.owner_denied, excluded.owner_denied) WHERE excluded.model_merge_undo "
      "> owner_cannot_link_binding.model_merge_undo OR excluded.owner_denied > owner_cannot_link_binding.owner_denied",
      low.platform, low.account_external_id, low.identity_external_id, high.platform, high.account_external_id,
      high.identity_external_id, unix_now_secs(), model_merge_undo ? 1 : 0);
}

StoreResult<std::int64_t> restore_cannot_links_from_bindings(Connection& connection) {
  auto any = connection.query_bool("SELECT EXISTS(SELECT 1 FROM owner_cannot_link_binding)");
  if (!any) return fail(any.error());
  if (!*any) return std::int64_t{0};
  if (auto s = connection.execute(
          "INSERT INTO cannot_link(identity_a, identity_b, created_at, model_merge_undo) "
          "SELECT MIN(a.id, b.id), MAX(a.id, b.id), binding.created_at, NOT binding.owner_denied " VELK_BINDING_SIDES
          "WHERE a.id <> b.id AND a.person_id IS NOT b.person_id "
          "ON CONFLICT(identity_a,identity_b) DO UPDATE SET model_merge_undo=0 "
          "WHERE cannot_link.model_merge_undo=1 AND excluded.model_merge_undo=0");
      !s) {
    return fail(s.error());
  }
  return connection.changes();
}

StoreResult<std::set<IdentityPair>> identity_crossing_pairs(Connection& connection, const IdentityGroups& groups) {
  // An identifier id, or an identity's (platform, external id).
  using Key = std::variant<std::int64_t, std::pair<std::string, std::string>>;
  std::map<Key, std::vector<std::pair<std::size_t, std::int64_t>>> carriers;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::int64_t identity : groups[g]) {
      if (auto s = for_each_row(
              connection,
              "SELECT DISTINCT observed.identifier_id FROM identity_identifier observed JOIN identifier value "
              "ON value.id = observed.identifier_id WHERE observed.identity_id = ?1 AND observed.valid_to IS NULL "
              "AND value.is_generic = 0",
              [&](const Statement& row) { carriers[Key(row.column_int64(0))].emplace_back(g, identity); }, identity);
          !s) {
        return fail(s.error());
      }
      auto platform = connection.query_row(
          "SELECT account.platform, identity.external_id FROM source_identity identity "
          "JOIN source_account account ON account.id = identity.account_id WHERE identity.id = ?1",
          identity);
      if (!platform) return fail(platform.error());
      carriers[Key(std::pair{platform->column_text_or_empty(0), platform->column_text_or_empty(1)})].emplace_back(
          g, identity);
    }
  }
  std::set<IdentityPair> crossing;
  for (const auto& [key, entries] : carriers) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      for (std::size_t j = i + 1; j < entries.size(); ++j) {
        if (entries[i].first == entries[j].first) continue;
        crossing.insert(ordered_pair(entries[i].second, entries[j].second));
      }
    }
  }
  return crossing;
}

OwnerDenialSelection select_owner_denial_pairs(const IdentityGroups& groups, std::set<IdentityPair> crossing) {
  OwnerDenialSelection selection;
  std::vector<std::int64_t> anchors;
  for (const auto& group : groups) anchors.push_back(group.empty() ? 0 : *std::min_element(group.begin(), group.end()));
  for (std::size_t g = 0; g < anchors.size(); ++g) {
    for (std::size_t h = g + 1; h < anchors.size(); ++h) {
      const auto pair = ordered_pair(anchors[g], anchors[h]);
      selection.pairs.push_back(pair);
      crossing.erase(pair);
    }
  }
  const std::size_t room =
      selection.pairs.size() > kMaxOwnerDenialPairs ? 0 : kMaxOwnerDenialPairs - selection.pairs.size();
  if (crossing.size() > room) selection.dropped = crossing.size() - room;
  std::size_t taken = 0;
  for (const auto& pair : crossing) {
    if (taken++ == room) break;
    selection.pairs.push_back(pair);
  }
  return selection;
}

StoreResult<std::vector<IdentityPair>> owner_denial_pairs(Connection& connection, const IdentityGroups& groups) {
  auto crossing = identity_crossing_pairs(connection, groups);
  if (!crossing) return fail(crossing.error());
  auto selection = select_owner_denial_pairs(groups, std::move(*crossing));
  if (selection.dropped > 0) {
    const nlohmann::json event{{"message", "owner denial pairs above the cap"},
                               {"identity_crossing_denials_capped", selection.dropped}};
    std::fprintf(stderr, "%s\n", event.dump().c_str());
  }
  return std::move(selection.pairs);
}

StoreResult<std::vector<IdentityPair>> insert_owner_denial_pairs(Connection& connection,
                                                                 std::span<const IdentityPair> pairs,
                                                                 std::int64_t created_at) {
  std::vector<IdentityPair> inserted;
  for (const auto& pair : pairs) {
    if (auto s = connection.execute("INSERT OR IGNORE INTO cannot_link(identity_a, identity_b, created_at) VALUES (?1, ?2, ?3)",
                                    pair.first, pair.second, created_at);
        !s) {
      return fail(s.error());
    }
    if (connection.changes() != 1) continue;
    if (auto s = record_owner_denial(connection, pair.first, pair.second); !s) return fail(s.error());
    inserted.push_back(pair);
  }
  return inserted;
}

}  // namespace velk::graph
