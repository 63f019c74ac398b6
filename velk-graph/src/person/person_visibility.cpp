#include "velk-graph/src/person/person_visibility.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "velk-graph/src/annotations/owner_events.h"
#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 5> kReasonTexts = {"deceased", "lost_contact", "not_relevant",
                                                          "do_not_contact", "other"};
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

StoreStatus insert_visibility_event(Connection& connection, std::int64_t card, std::string_view state,
                                    std::optional<std::string_view> reason, const std::optional<std::string>& note,
                                    std::int64_t time) {
  auto public_id = new_uuid_v7();
  if (!public_id) return fail(public_id.error());
  return connection.execute(
      "INSERT INTO person_visibility_event(public_id, card_identity_id, state, reason, note, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      *public_id, card, state, reason, note, time);
}

struct SplitEvent {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  std::string payload;
};

StoreResult<std::vector<SplitEvent>> splits_that_made(Connection& connection, std::int64_t person, std::int64_t bound) {
  std::vector<SplitEvent> events;
  if (auto s = for_each_row(
          connection,
          "SELECT event.id, event.created_at, event.payload_json FROM merge_event event WHERE event.kind = 'split' "
          "AND event.created_at <= ?2 AND NOT EXISTS(SELECT 1 FROM merge_event undo WHERE undo.undoes_event_id = "
          "event.id) AND (event.survivor_person_id = ?1 OR event.id IN (SELECT link.merge_event_id FROM "
          "person_identity_link link WHERE link.person_id = ?1 AND link.merge_event_id IS NOT NULL)) "
          "ORDER BY event.id",
          [&](const Statement& row) {
            events.push_back(SplitEvent{row.column_int64(0), row.column_int64(1), row.column_text_or_empty(2)});
          },
          person, bound);
      !s) {
    return fail(s.error());
  }
  return events;
}

struct WalkEntry {
  std::int64_t person = 0;
  std::int64_t bound = kLatest;
  std::optional<std::int64_t> effective;
};

}  // namespace

std::string_view visibility_reason_text(VisibilityReason reason) {
  return kReasonTexts[static_cast<std::size_t>(reason)];
}

std::optional<VisibilityReason> parse_visibility_reason(std::string_view text) {
  for (std::size_t i = 0; i < kReasonTexts.size(); ++i) {
    if (kReasonTexts[i] == text) return static_cast<VisibilityReason>(i);
  }
  return std::nullopt;
}

StoreResult<std::optional<InheritedVisibility>> inherited_person_visibility(Connection& connection,
                                                                           std::int64_t person_id,
                                                                           std::set<std::int64_t>& sources) {
  std::vector<WalkEntry> round{WalkEntry{person_id, kLatest, std::nullopt}};
  std::set<std::int64_t> processed;
  std::optional<InheritedVisibility> best;
  std::optional<std::int64_t> best_effective;
  int rounds = 0;
  while (!round.empty() && rounds < kMaxVisibilityLineageRounds) {
    ++rounds;
    std::vector<WalkEntry> next;
    for (const WalkEntry& entry : round) {
      auto events = splits_that_made(connection, entry.person, entry.bound);
      if (!events) return fail(events.error());
      for (const SplitEvent& event : *events) {
        if (!processed.insert(event.id).second) continue;
        const std::int64_t bound = std::min(event.created_at, entry.bound);
        const std::int64_t effective = entry.effective.value_or(event.created_at);
        const auto payload = nlohmann::json::parse(event.payload, nullptr, false);
        if (payload.is_discarded() || !payload.is_object() || !payload.contains("groups") ||
            !payload["groups"].is_array()) {
          return fail(StoreErrorKind::schema_error);
        }
        for (const auto& group : payload["groups"]) {
          if (!group.is_object() || !group.contains("identityIds") || !group["identityIds"].is_array()) {
            return fail(StoreErrorKind::schema_error);
          }
          for (const auto& id : group["identityIds"]) {
            if (!id.is_number_integer()) continue;
            auto card = connection.query_bool(
                "SELECT EXISTS(SELECT 1 FROM source_identity card JOIN source_account account ON account.id = "
                "card.account_id WHERE card.id = ?1 AND card.is_owner = 0 AND account.platform = 'manual')",
                id.get<std::int64_t>());
            if (!card) return fail(card.error());
            if (!*card) continue;
            std::optional<InheritedVisibility> found;
            std::string reason_text;
            bool hidden = false;
            auto row = with_first_row(
                connection,
                "SELECT state, reason, created_at, id FROM person_visibility_event INDEXED BY "
                "person_visibility_event_by_card WHERE card_identity_id = ?1 AND created_at <= ?2 "
                "ORDER BY created_at DESC, id DESC LIMIT 1",
                [&](const Statement& r) {
                  hidden = r.column_text_or_empty(0) == "hidden";
                  reason_text = r.column_text_or_empty(1);
                  found = InheritedVisibility{VisibilityReason::other, r.column_int64(2), r.column_int64(3), effective};
                },
                id.get<std::int64_t>(), bound);
            if (!row) return fail(row.error());
            if (!found || !hidden) continue;
            auto reason = parse_visibility_reason(reason_text);
            if (!reason) return fail(StoreErrorKind::schema_error);
            found->reason = *reason;
            best_effective = std::max(best_effective.value_or(effective), effective);
            if (!best || std::pair(found->event_created_at, found->event_id) >
                             std::pair(best->event_created_at, best->event_id)) {
              best = found;
            }
          }
        }
        if (payload.contains("sourcePersonId") && payload["sourcePersonId"].is_number_integer()) {
          const std::int64_t source = payload["sourcePersonId"].get<std::int64_t>();
          sources.insert(source);
          next.push_back(WalkEntry{source, bound, effective});
        }
      }
    }
    round = std::move(next);
  }
  if (best) {
    best->effective_time = *best_effective;
    return best;
  }
  if (round.empty()) return std::optional<InheritedVisibility>();
  // Too deep to finish: a lineage that still has splits to look at counts as
  // hidden rather than risk showing what the owner hid.
  std::optional<std::int64_t> event_time;
  std::optional<std::int64_t> effective;
  for (const WalkEntry& entry : round) {
    auto events = splits_that_made(connection, entry.person, entry.bound);
    if (!events) return fail(events.error());
    const bool pending = std::any_of(events->begin(), events->end(),
                                     [&](const SplitEvent& event) { return !processed.contains(event.id); });
    if (!pending) continue;
    event_time = std::min(event_time.value_or(entry.bound), entry.bound);
    effective = std::max(effective.value_or(entry.effective.value_or(entry.bound)),
                         entry.effective.value_or(entry.bound));
  }
  if (!event_time) return std::optional<InheritedVisibility>();
  return std::optional<InheritedVisibility>(InheritedVisibility{VisibilityReason::other, *event_time, 0, *effective});
}

StoreStatus set_person_visibility(Connection& connection, std::int64_t person_id,
                                  const std::optional<HiddenVisibility>& hidden, std::int64_t now) {
  auto card = ensure_owner_hiding_card(connection, person_id);
  if (!card) return fail(card.error());
  auto time = next_card_event_time(connection, OwnerEventTable::visibility, person_id, now);
  if (!time) return fail(time.error());
  if (hidden) {
    return insert_visibility_event(connection, *card, "hidden", visibility_reason_text(hidden->reason), hidden->note,
                                   *time);
  }
  std::set<std::int64_t> sources;
  auto inherited = inherited_person_visibility(connection, person_id, sources);
  if (!inherited) return fail(inherited.error());
  std::int64_t at = *time;
  if (*inherited) {
    const std::int64_t effective = (*inherited)->effective_time;
    at = std::max(at, effective == kLatest ? kLatest : effective + 1);
  }
  auto cards = find_person_manual_card(connection, person_id);
  if (!cards) return fail(cards.error());
  for (const std::int64_t each : *cards) {
    if (auto s = insert_visibility_event(connection, each, "visible", std::nullopt, std::nullopt, at); !s) return s;
  }
  return {};
}

StoreStatus preserve_hidden_before_account_leave(Connection& connection, std::int64_t telegram_account_id,
                                                 std::int64_t now) {
  std::set<std::int64_t> emptied;
  if (auto s = for_each_row(
          connection,
          "WITH leaving(id) AS (SELECT id FROM source_account WHERE id = ?1 UNION SELECT book.id FROM source_account "
          "book JOIN source_account telegram ON telegram.id = ?1 WHERE book.platform = 'address_book' AND "
          "book.external_id = 'address_book:' || telegram.external_id), "
          "staying(id) AS (SELECT DISTINCT identity.person_id FROM source_identity identity JOIN person_identity_link "
          "link ON link.identity_id = identity.id AND link.valid_to IS NULL WHERE identity.account_id NOT IN "
          "(SELECT id FROM leaving) AND link.rule_id IS NOT ?2), "
          "emptied(id) AS (SELECT id FROM person WHERE status = 'active' AND id NOT IN (SELECT id FROM staying) "
          "UNION SELECT redirect.from_person_id FROM person_redirect redirect JOIN emptied ON redirect.to_person_id "
          "= emptied.id WHERE redirect.from_person_id NOT IN (SELECT id FROM staying)) SELECT id FROM emptied",
          [&](const Statement& row) { emptied.insert(row.column_int64(0)); }, telegram_account_id, kHidingCardRuleId);
      !s) {
    return s;
  }
  if (emptied.empty()) return {};
  std::vector<std::pair<std::int64_t, std::string>> hidden;
  if (auto s = for_each_row(
          connection,
          "SELECT state.person_id, state.hidden_reason FROM person_owner_state state WHERE state.hidden = 1 AND NOT "
          "EXISTS(SELECT 1 FROM source_identity card INDEXED BY source_identity_by_person JOIN source_account account "
          "ON account.id = card.account_id WHERE card.person_id = state.person_id AND card.is_owner = 0 AND "
          "account.platform = 'manual' AND (SELECT event.state FROM person_visibility_event event INDEXED BY "
          "person_visibility_event_by_card WHERE event.card_identity_id = card.id ORDER BY event.created_at DESC, "
          "event.id DESC LIMIT 1) = 'hidden') ORDER BY state.person_id",
          [&](const Statement& row) { hidden.emplace_back(row.column_int64(0), row.column_text_or_empty(1)); });
      !s) {
    return s;
  }
  for (const auto& [person, reason] : hidden) {
    std::set<std::int64_t> sources;
    auto walked = inherited_person_visibility(connection, person, sources);
    if (!walked) return fail(walked.error());
    const bool affected =
        std::any_of(sources.begin(), sources.end(), [&](std::int64_t source) { return emptied.contains(source); });
    if (!affected) continue;
    if (auto s = carry_hidden_state_to_card(connection, person, reason, now); !s) return s;
  }
  return {};
}

StoreStatus restore_owner_state_after_account_delete(Connection& connection, std::int64_t now) {
  if (auto s = connection.execute(
          "INSERT OR IGNORE INTO owner_cannot_link_binding(a_platform, a_account_external_id, a_identity_external_id, "
          "b_platform, b_account_external_id, b_identity_external_id, created_at) "
          "SELECT CASE WHEN a_first THEN pa ELSE pb END, CASE WHEN a_first THEN aa ELSE ab END, "
          "CASE WHEN a_first THEN ia ELSE ib END, CASE WHEN a_first THEN pb ELSE pa END, "
          "CASE WHEN a_first THEN ab ELSE aa END, CASE WHEN a_first THEN ib ELSE ia END, created FROM ("
          "SELECT account_a.platform AS pa, account_a.external_id AS aa, identity_a.external_id AS ia, "
          "account_b.platform AS pb, account_b.external_id AS ab, identity_b.external_id AS ib, "
          "MAX(pair.created_at, 0) AS created, "
          "(account_a.platform, account_a.external_id, identity_a.external_id) < "
          "(account_b.platform, account_b.external_id, identity_b.external_id) AS a_first, "
          "(account_a.platform, account_a.external_id, identity_a.external_id) = "
          "(account_b.platform, account_b.external_id, identity_b.external_id) AS same "
          "FROM cannot_link pair JOIN source_identity identity_a ON identity_a.id = pair.identity_a "
          "JOIN source_account account_a ON account_a.id = identity_a.account_id JOIN source_identity identity_b "
          "ON identity_b.id = pair.identity_b JOIN source_account account_b ON account_b.id = identity_b.account_id) "
          "WHERE NOT same");
      !s) {
    return s;
  }
  std::vector<std::pair<std::int64_t, std::string>> hidden;
  if (auto s = for_each_row(
          connection, "SELECT person_id, hidden_reason FROM person_owner_state WHERE hidden = 1 ORDER BY person_id",
          [&](const Statement& row) { hidden.emplace_back(row.column_int64(0), row.column_text_or_empty(1)); });
      !s) {
    return s;
  }
  for (const auto& [person, reason] : hidden) {
    if (auto s = carry_hidden_state_to_card(connection, person, reason, now); !s) return s;
  }
  std::vector<std::int64_t> contacts;
  if (auto s = for_each_row(
          connection,
          "SELECT DISTINCT card.person_id FROM source_identity card JOIN source_account account ON account.id = "
          "card.account_id JOIN person ON person.id = card.person_id WHERE account.platform = 'manual' AND "
          "card.is_owner = 0 AND person.kind = 'contact' AND person.status = 'active' ORDER BY card.person_id",
          [&](const Statement& row) { contacts.push_back(row.column_int64(0)); });
      !s) {
    return s;
  }
  for (const std::int64_t person : contacts) {
    auto anchored = has_live_anchor_binding(connection, person);
    if (!anchored) return fail(anchored.error());
    if (*anchored) continue;
    if (auto s = ensure_card_anchor_binding(connection, person); !s) return s;
    auto again = has_live_anchor_binding(connection, person);
    if (!again) return fail(again.error());
  }
  return {};
}

}  // namespace velk::graph
