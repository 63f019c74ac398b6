#include "velk-graph/src/person/merge_checks.h"

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "velk-graph/src/person/owner_annotations_port.h"
#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/legacy_profile_fact_import.h"
#include "velk-graph/src/storage/small_store_reads.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 4> kInvalidationReasons{"merged", "split", "hidden", "frame_changed"};
constexpr int kMaxSessionsPerCard = 256;

StoreResult<std::set<std::int64_t>> collect_ids(Connection& connection, std::string_view sql, std::int64_t person_id) {
  std::set<std::int64_t> ids;
  if (auto s = for_each_row(connection, sql, [&](const Statement& row) { ids.insert(row.column_int64(0)); }, person_id);
      !s) {
    return fail(s.error());
  }
  return ids;
}

// The person the feedback is about now: its subject, else its author when it
// names no observation, else the one person the observation's evidence points
// at. Nothing when that is not exactly one person.
StoreResult<std::optional<std::int64_t>> feedback_target(Connection& connection, const std::string& feedback_id) {
  auto row = connection.query_row(
      "SELECT author.person_id, subject.person_id, feedback.observation_id FROM profile_feedback feedback "
      "JOIN source_identity author ON author.id = feedback.identity_id "
      "LEFT JOIN source_identity subject ON subject.id = feedback.subject_identity_id WHERE feedback.id = ?1",
      feedback_id);
  if (!row) return fail(row.error());
  if (!row->column_is_null(1)) return std::optional<std::int64_t>(row->column_int64(1));
  if (row->column_is_null(2)) {
    if (row->column_is_null(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(row->column_int64(0));
  }
  const std::string observation = row->column_text_or_empty(2);
  row = Statement();
  std::set<std::optional<std::int64_t>> persons;
  if (auto s = for_each_row(
          connection,
          "SELECT DISTINCT CASE WHEN writer.is_owner = 0 THEN writer.person_id ELSE peer.person_id END "
          "FROM profile_observation_evidence evidence JOIN message_revision revision "
          "ON revision.id = evidence.revision_id JOIN message message ON message.id = revision.message_id "
          "JOIN chat chat ON chat.id = message.chat_id "
          "LEFT JOIN source_identity writer ON writer.id = message.author_identity_id "
          "LEFT JOIN source_identity peer ON peer.id = chat.direct_peer_identity_id "
          "WHERE evidence.observation_id = ?1",
          [&](const Statement& row) {
            persons.insert(row.column_is_null(0) ? std::nullopt : std::optional<std::int64_t>(row.column_int64(0)));
          },
          observation);
      !s) {
    return fail(s.error());
  }
  if (persons.size() != 1) return std::optional<std::int64_t>();
  return *persons.begin();
}

}  // namespace

std::string_view labeling_invalidation_reason_text(LabelingInvalidationReason reason) {
  return kInvalidationReasons[static_cast<std::size_t>(reason)];
}

StoreResult<MergePerson> load_merge_person(Connection& connection, std::int64_t person_id) {
  auto stmt = connection.cached(
      "SELECT p.id, p.public_id, p.kind, COUNT(i.id) FROM person p LEFT JOIN source_identity i "
      "ON i.person_id = p.id AND i.strength = 'stable' WHERE p.id = ?1 AND p.status = 'active' GROUP BY p.id");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(StoreErrorKind::person_not_found);
  return MergePerson{stmt->column_int64(0), stmt->column_text_or_empty(1), stmt->column_text_or_empty(2),
                     stmt->column_int64(3)};
}

StoreResult<bool> has_conflicting_stable_identities(Connection& connection, std::int64_t first, std::int64_t second,
                                                    bool apple_exempt) {
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM source_identity a JOIN source_account a_account ON a_account.id = a.account_id "
      "JOIN source_identity b ON b.person_id = ?2 AND b.strength = 'stable' "
      "JOIN source_account b_account ON b_account.id = b.account_id AND b_account.platform = a_account.platform "
      "WHERE a.person_id = ?1 AND a.strength = 'stable' AND a.external_id <> b.external_id "
      "AND NOT (?3 AND a_account.platform = 'apple') "
      "AND NOT EXISTS(SELECT 1 FROM person_identity_link hiding WHERE hiding.identity_id IN (a.id, b.id) "
      "AND hiding.valid_to IS NULL AND hiding.rule_id = ?4) "
      "AND NOT (a_account.platform = 'manual' AND a.is_owner = 0 AND NOT EXISTS(SELECT 1 FROM identity_identifier "
      "observed WHERE observed.identity_id = a.id AND observed.valid_to IS NULL)) "
      "AND NOT (b_account.platform = 'manual' AND b.is_owner = 0 AND NOT EXISTS(SELECT 1 FROM identity_identifier "
      "observed WHERE observed.identity_id = b.id AND observed.valid_to IS NULL)))",
      first, second, apple_exempt ? 1 : 0, kHidingCardRuleId);
}

StoreResult<std::pair<std::int64_t, std::int64_t>> validate_merge_anchors(Connection& connection, std::int64_t first,
                                                                          std::int64_t second,
                                                                          std::optional<std::int64_t> anchor_a,
                                                                          std::optional<std::int64_t> anchor_b) {
  if (!anchor_a || !anchor_b || *anchor_a == *anchor_b || *anchor_a <= 0 || *anchor_b <= 0) {
    return fail(StoreErrorKind::merge_conflict);
  }
  auto count = connection.query_int64(
      "SELECT COUNT(*) FROM source_identity i JOIN person p ON p.id = i.person_id WHERE p.status = 'active' "
      "AND ((i.id = ?3 AND i.person_id = ?1) OR (i.id = ?4 AND i.person_id = ?2))",
      first, second, *anchor_a, *anchor_b);
  if (!count) return fail(count.error());
  if (*count != 2) return fail(StoreErrorKind::merge_conflict);
  return std::pair{*anchor_a, *anchor_b};
}

StoreResult<std::set<std::int64_t>> person_identity_ids(Connection& connection, std::int64_t person_id) {
  return collect_ids(connection, "SELECT id FROM source_identity WHERE person_id = ?1 ORDER BY id", person_id);
}

StoreResult<std::set<std::int64_t>> owner_managed_identity_ids(Connection& connection, std::int64_t person_id) {
  return collect_ids(connection,
                     "SELECT identity.id FROM source_identity identity "
                     "JOIN source_account account ON account.id = identity.account_id "
                     "JOIN person_identity_link link ON link.identity_id = identity.id AND link.valid_to IS NULL "
                     "WHERE identity.person_id = ?1 AND (identity.is_owner = 1 OR account.platform = 'manual' "
                     "OR (link.actor = 'owner' AND link.cohort_managed = 0))",
                     person_id);
}

StoreStatus invalidate_card_labeling(Connection& connection, std::span<const std::int64_t> person_ids,
                                     LabelingInvalidationReason reason, std::int64_t time) {
  const std::int64_t at = time < 0 ? 0 : time;
  for (const std::int64_t person : person_ids) {
    auto cards = find_person_manual_card(connection, person);
    if (!cards) return fail(cards.error());
    for (const std::int64_t card : *cards) {
      std::vector<std::string> sessions;
      if (auto s = for_each_row(
              connection,
              "SELECT DISTINCT session_id FROM labeling_selected_slot WHERE card_identity_id=?1 "
              "AND invalidated_at IS NULL ORDER BY session_id LIMIT ?2",
              [&](const Statement& row) { sessions.push_back(row.column_text_or_empty(0)); }, card,
              kMaxSessionsPerCard);
          !s) {
        return s;
      }
      for (const std::string& session : sessions) {
        if (auto s = invalidate_labeling_session(connection, session, at, reason); !s) return s;
      }
    }
  }
  return {};
}

StoreStatus invalidate_labeling_session(Connection& connection, std::string_view session_id, std::int64_t time,
                                        LabelingInvalidationReason reason) {
  return connection.execute(
      "UPDATE labeling_selected_slot SET invalidated_at=max(selected_at,?2),invalidation_reason=?3 "
      "WHERE invalidated_at IS NULL AND session_id=?1",
      session_id, time < 0 ? 0 : time, labeling_invalidation_reason_text(reason));
}

StoreStatus record_owner_join_receipt(Connection& connection, std::int64_t event_id) {
  return connection.execute("INSERT INTO owner_join_event(event_id,status) VALUES(?1,'recorded')", event_id);
}

StoreStatus retarget_profile_feedback(Connection& connection, std::span<const std::int64_t> person_ids) {
  std::set<std::string> feedback_ids;
  for (const std::int64_t person : person_ids) {
    if (auto s = for_each_row(
            connection, "SELECT DISTINCT feedback_id FROM profile_feedback_impact WHERE person_id = ?1",
            [&](const Statement& row) { feedback_ids.insert(row.column_text_or_empty(0)); }, person);
        !s) {
      return s;
    }
  }
  for (const auto& feedback : feedback_ids) {
    auto target = feedback_target(connection, feedback);
    if (!target) return fail(target.error());
    if (!*target) continue;
    if (auto s = connection.execute("UPDATE profile_feedback_impact SET person_id = ?1 WHERE feedback_id = ?2",
                                    **target, feedback);
        !s) {
      return s;
    }
    if (auto s = connection.execute("UPDATE profile_recompute_queue SET person_id = ?1 WHERE feedback_id = ?2",
                                    **target, feedback);
        !s) {
      return s;
    }
  }
  return {};
}

StoreStatus refresh_person_card_bindings(Connection& connection, std::int64_t person_id) {
  auto manual = connection.query_bool("SELECT EXISTS(SELECT 1 FROM source_account WHERE platform = 'manual')");
  if (!manual) return fail(manual.error());
  if (!*manual) return {};
  auto cards = find_person_manual_card(connection, person_id);
  if (!cards) return fail(cards.error());
  if (cards->empty()) return {};
  if (auto s = ensure_card_anchor_binding(connection, person_id); !s) return s;
  auto pins = owner_pinned_identities(connection, person_id);
  if (!pins) return fail(pins.error());
  for (const PinnedIdentity& pin : *pins) {
    const IdentityBindingKey key{pin.platform, pin.account_external_id, pin.identity_external_id};
    auto bound = has_live_card_binding_key(connection, person_id, key);
    if (!bound) return fail(bound.error());
    if (*bound) continue;
    if (auto s = insert_owner_card_binding(connection, cards->front(), key, "owner", std::nullopt, unix_now_secs());
        !s) {
      return s;
    }
  }
  return {};
}

StoreStatus reset_person_after_identity_move(Connection& connection, std::int64_t person_id) {
  if (auto s = clear_person_after_identity_change(connection, person_id); !s) return s;
  if (auto s = import_legacy_profile_facts(connection, person_id); !s) return fail(s.error());
  const std::int64_t persons[] = {person_id};
  if (auto s = refresh_owner_annotations(connection, persons); !s) return s;
  return refresh_person_card_bindings(connection, person_id);
}

StoreResult<std::map<std::int64_t, std::int64_t>> open_link_ids(Connection& connection,
                                                                const std::vector<std::int64_t>& identity_ids) {
  std::map<std::int64_t, std::int64_t> links;
  if (auto s = for_each_row(
          connection,
          "SELECT link.identity_id,link.id FROM json_each(?1) CROSS JOIN person_identity_link link "
          "ON link.identity_id=json_each.value AND link.valid_to IS NULL",
          [&](const Statement& row) { links[row.column_int64(0)] = row.column_int64(1); },
          nlohmann::json(identity_ids).dump());
      !s) {
    return fail(s.error());
  }
  return links;
}

}  // namespace velk::graph
