#include "velk-graph/src/person/owner_card.h"

#include <string>

#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/person/person_label.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/uuid.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph {
namespace {

StoreStatus insert_card_link(Connection& connection, std::int64_t card, std::int64_t person_id,
                             std::optional<std::string_view> rule_id, std::int64_t now) {
  return connection.execute(
      "INSERT INTO person_identity_link(identity_id, person_id, method, rule_id, evidence_strength, actor, "
      "evidence_json, valid_from) VALUES (?1, ?2, 'manual', ?3, 1.0, 'owner', '{}', ?4)",
      card, person_id, rule_id, now);
}

// The person's best real identity to anchor a card to: stable before Gmail
// mailbox identities, then by message volume, then by id.
StoreResult<std::optional<std::int64_t>> anchor_identity(Connection& connection, std::int64_t person_id) {
  auto stmt = connection.cached(
      "SELECT identity.id FROM source_identity identity JOIN source_account account ON account.id = identity.account_id "
      "WHERE identity.person_id = ?1 AND identity.is_owner = 0 AND account.platform <> 'manual' "
      "AND (identity.strength = 'stable' OR (identity.strength = 'scoped' AND account.platform = 'gmail' "
      "AND identity.external_id LIKE 'scoped:mailbox:%')) "
      "ORDER BY identity.strength = 'stable' DESC, "
      "COALESCE((SELECT SUM(message_count) FROM graph_edge_aggregate WHERE edge_kind = 'direct' "
      "AND target_identity_id = identity.id), 0) + "
      "(SELECT COUNT(*) FROM message WHERE author_identity_id = identity.id) DESC, identity.id LIMIT 1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_int64(0));
}

}  // namespace

StoreResult<std::vector<std::int64_t>> find_person_manual_card(Connection& connection, std::int64_t person_id) {
  std::vector<std::int64_t> cards;
  if (auto s = for_each_row(
          connection,
          "SELECT card.id FROM source_identity card INDEXED BY source_identity_by_person "
          "JOIN source_account account ON account.id = card.account_id "
          "WHERE card.person_id = ?1 AND card.is_owner = 0 AND account.platform = 'manual' ORDER BY card.id",
          [&](const Statement& row) { cards.push_back(row.column_int64(0)); }, person_id);
      !s) {
    return fail(s.error());
  }
  return cards;
}

StoreResult<std::int64_t> ensure_owner_hiding_card(Connection& connection, std::int64_t person_id,
                                                   std::optional<std::string_view> link_rule_id) {
  auto cards = find_person_manual_card(connection, person_id);
  if (!cards) return fail(cards.error());
  const std::int64_t now = unix_now_secs();
  if (!cards->empty()) {
    const std::int64_t card = cards->front();
    if (link_rule_id) return card;
    if (auto s = connection.execute(
            "UPDATE person_identity_link SET valid_to = ?3 WHERE identity_id = ?1 AND person_id = ?2 "
            "AND valid_to IS NULL AND rule_id = ?4",
            card, person_id, now, kHidingCardRuleId);
        !s) {
      return fail(s.error());
    }
    if (connection.changes() == 1) {
      if (auto s = insert_card_link(connection, card, person_id, std::nullopt, now); !s) return fail(s.error());
    }
    return card;
  }
  auto account = connection.query_int64(
      "INSERT INTO source_account(platform, external_id, owner_label, created_at) "
      "VALUES ('manual', 'manual:default', 'Owner', ?1) ON CONFLICT(platform, external_id) DO UPDATE SET "
      "owner_label = source_account.owner_label RETURNING id",
      now);
  if (!account) return fail(account.error());
  if (auto owner = upsert_source_identity(connection, *account, "manual:default", "Owner", true); !owner) {
    return fail(owner.error());
  }
  return create_owner_card(connection, *account, person_id, link_rule_id);
}

StoreResult<std::int64_t> create_owner_card(Connection& connection, std::int64_t manual_account_id,
                                            std::int64_t person_id, std::optional<std::string_view> link_rule_id) {
  auto public_id = new_uuid_v4();
  if (!public_id) return fail(public_id.error());
  auto external_id = new_uuid_v4();
  if (!external_id) return fail(external_id.error());
  if (auto s = connection.execute(
          "INSERT INTO source_identity(public_id, account_id, external_id, label, is_owner, strength, person_id) "
          "VALUES (?1, ?2, ?3, NULL, 0, 'stable', ?4)",
          *public_id, manual_account_id, *external_id, person_id);
      !s) {
    return fail(s.error());
  }
  const std::int64_t card = connection.last_insert_rowid();
  if (auto s = insert_card_link(connection, card, person_id, link_rule_id, unix_now_secs()); !s) return fail(s.error());
  if (auto s = ensure_card_anchor_binding(connection, person_id); !s) return fail(s.error());
  return card;
}

StoreResult<bool> has_live_anchor_binding(Connection& connection, std::int64_t person_id) {
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM source_identity card INDEXED BY source_identity_by_person JOIN owner_card_binding "
      "binding INDEXED BY owner_card_binding_by_card ON binding.card_identity_id = card.id AND binding.removed_at IS "
      "NULL WHERE card.person_id = ?1 AND binding.original_actor = 'anchor')",
      person_id);
}

StoreResult<bool> has_live_card_binding_key(Connection& connection, std::int64_t person_id,
                                            const IdentityBindingKey& key) {
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM owner_card_binding binding INDEXED BY owner_card_binding_by_key "
      "JOIN source_identity card ON card.id = binding.card_identity_id WHERE binding.platform = ?2 "
      "AND binding.identity_external_id = ?3 AND binding.account_external_id = ?4 AND binding.removed_at IS NULL "
      "AND card.person_id = ?1)",
      person_id, key.platform, key.identity_external_id, key.account_external_id);
}

StoreStatus insert_owner_card_binding(Connection& connection, std::int64_t card_identity_id,
                                      const IdentityBindingKey& key, std::string_view original_actor,
                                      const std::optional<std::string>& label_snapshot, std::int64_t created_at) {
  auto public_id = new_uuid_v4();
  if (!public_id) return fail(public_id.error());
  return connection.execute(
      "INSERT OR IGNORE INTO owner_card_binding(public_id, card_identity_id, platform, account_external_id, "
      "identity_external_id, original_actor, label_snapshot, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      *public_id, card_identity_id, key.platform, key.account_external_id, key.identity_external_id, original_actor,
      label_snapshot, created_at);
}

StoreStatus ensure_card_anchor_binding(Connection& connection, std::int64_t person_id) {
  auto live = has_live_anchor_binding(connection, person_id);
  if (!live) return fail(live.error());
  if (*live) return {};
  auto anchor = anchor_identity(connection, person_id);
  if (!anchor) return fail(anchor.error());
  if (!*anchor) return {};
  auto cards = find_person_manual_card(connection, person_id);
  if (!cards) return fail(cards.error());
  if (cards->empty()) return {};
  auto key = load_identity_binding_key(connection, **anchor);
  if (!key) return fail(key.error());
  auto bound = has_live_card_binding_key(connection, person_id, *key);
  if (!bound) return fail(bound.error());
  if (*bound) return {};
  auto snapshot = person_label_snapshot(connection, person_id);
  if (!snapshot) return fail(snapshot.error());
  return insert_owner_card_binding(connection, cards->front(), *key, "anchor", *snapshot, unix_now_secs());
}

StoreStatus carry_hidden_state_to_card(Connection& connection, std::int64_t person_id, std::string_view reason,
                                       std::int64_t time) {
  std::int64_t hidden_at = time;
  {
    auto stmt = connection.cached("SELECT hidden_at FROM person_owner_state WHERE person_id = ?1 AND hidden = 1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row && !stmt->column_is_null(0)) hidden_at = stmt->column_int64(0);
  }
  auto cards = find_person_manual_card(connection, person_id);
  if (!cards) return fail(cards.error());
  if (cards->empty()) {
    if (auto made = ensure_owner_hiding_card(connection, person_id, kHidingCardRuleId); !made) return fail(made.error());
    cards = find_person_manual_card(connection, person_id);
    if (!cards) return fail(cards.error());
    if (cards->empty()) return {};
  }
  for (const std::int64_t card : *cards) {
    auto stmt = connection.cached(
        "SELECT state, created_at FROM person_visibility_event INDEXED BY person_visibility_event_by_card "
        "WHERE card_identity_id = ?1 ORDER BY created_at DESC, id DESC LIMIT 1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(card); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) continue;
    if (stmt->column_text_or_empty(0) == "hidden") return {};
    hidden_at = std::max(hidden_at, stmt->column_int64(1));
  }
  // Version 7: visibility events are owner decision rows.
  auto public_id = new_uuid_v7();
  if (!public_id) return fail(public_id.error());
  return connection.execute(
      "INSERT INTO person_visibility_event(public_id, card_identity_id, state, reason, note, created_at) "
      "VALUES (?1, ?2, 'hidden', ?3, NULL, ?4)",
      *public_id, cards->front(), reason, hidden_at);
}

}  // namespace velk::graph
