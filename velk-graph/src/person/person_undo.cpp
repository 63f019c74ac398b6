#include "velk-graph/src/person/person_undo.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/person/cannot_link.h"
#include "velk-graph/src/person/merge_checks.h"
#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/person/owner_join_cohorts.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/merge_run_writes.h"

namespace velk::graph {
namespace {

constexpr std::string_view kCohortReplayRuleId = "system.owner_cohort_replay.v1";

enum class UndoStatus : std::uint8_t { not_undoable, legacy, replayable };

StoreResult<UndoStatus> owner_join_undo_status(Connection& connection, std::int64_t event_id) {
  auto status = connection.query_int64(
      "SELECT COALESCE((SELECT CASE "
      "WHEN receipt.status='recorded' AND NOT EXISTS(SELECT 1 FROM owner_join_delta delta JOIN owner_join_cohort "
      "cohort ON cohort.id=delta.cohort_id WHERE delta.event_id=event.id AND delta.after_state<>cohort.state) THEN 2 "
      "WHEN event.kind='merge' AND ((receipt.status='legacy_ambiguous' AND receipt.issue_code IN "
      "('boundary_tie','missing_lineage') AND NOT EXISTS(SELECT 1 FROM owner_join_delta WHERE event_id=event.id)) "
      "OR (EXISTS(SELECT 1 FROM owner_join_delta WHERE event_id=event.id) AND NOT EXISTS(SELECT 1 FROM "
      "owner_join_delta delta JOIN owner_join_cohort cohort ON cohort.id=delta.cohort_id WHERE "
      "delta.event_id=event.id AND NOT (cohort.origin='legacy' AND cohort.state='held' AND "
      "delta.before_state='retired' AND delta.after_state='active')))) THEN 1 ELSE 0 END "
      "FROM owner_join_event receipt JOIN merge_event event ON event.id=receipt.event_id WHERE receipt.event_id=?1), 0)",
      event_id);
  if (!status) return fail(status.error());
  return static_cast<UndoStatus>(*status);
}

StoreStatus require_undoable(Connection& connection, std::int64_t event_id) {
  auto status = owner_join_undo_status(connection, event_id);
  if (!status) return fail(status.error());
  if (*status == UndoStatus::not_undoable) return fail(StoreErrorKind::merge_undo_not_latest);
  return {};
}

StoreResult<bool> has_open_link_from_event(Connection& connection, std::int64_t identity, std::int64_t person,
                                           std::int64_t event_id) {
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM person_identity_link WHERE identity_id=?1 AND person_id=?2 AND valid_to IS NULL "
      "AND merge_event_id=?3)",
      identity, person, event_id);
}

StoreStatus require_open_links_from_event(Connection& connection, std::span<const std::int64_t> identities,
                                          std::int64_t person, std::int64_t event_id) {
  for (const std::int64_t identity : identities) {
    auto open = has_open_link_from_event(connection, identity, person, event_id);
    if (!open) return fail(open.error());
    if (!*open) return fail(StoreErrorKind::merge_undo_not_latest);
  }
  return {};
}

StoreStatus refuse_when(StoreResult<bool> condition, StoreErrorKind kind) {
  if (!condition) return fail(condition.error());
  if (*condition) return fail(kind);
  return {};
}

StoreStatus require_true(StoreResult<bool> condition, StoreErrorKind kind) {
  if (!condition) return fail(condition.error());
  if (!*condition) return fail(kind);
  return {};
}

StoreResult<std::int64_t> insert_undo_event(Connection& connection, std::int64_t person, std::int64_t event_id,
                                            std::int64_t now) {
  const std::string payload = nlohmann::json{{"undoneEventId", event_id}, {"version", 1}}.dump();
  if (auto s = connection.execute(
          "INSERT INTO merge_event(kind, actor, rule_id, survivor_person_id, undoes_event_id, payload_json, created_at) "
          "VALUES ('undo', 'owner', ?1, ?2, ?3, ?4, ?5)",
          kOwnerUndoRuleId, person, event_id, payload, now);
      !s) {
    return fail(s.error());
  }
  return connection.last_insert_rowid();
}

StoreStatus reverse_owner_join_deltas(Connection& connection, std::int64_t event_id, std::int64_t undo_id) {
  if (auto s = record_owner_join_receipt(connection, undo_id); !s) return s;
  auto status = owner_join_undo_status(connection, event_id);
  if (!status) return fail(status.error());
  if (*status != UndoStatus::replayable) return {};
  struct Delta {
    std::int64_t cohort;
    std::string after;
    std::string before;
  };
  std::vector<Delta> deltas;
  if (auto s = for_each_row(
          connection, "SELECT cohort_id, after_state, before_state FROM owner_join_delta WHERE event_id=?1",
          [&](const Statement& row) {
            deltas.push_back(Delta{row.column_int64(0), row.column_text_or_empty(1), row.column_text_or_empty(2)});
          },
          event_id);
      !s) {
    return s;
  }
  for (const auto& delta : deltas) {
    if (auto s = transition_owner_join_cohort(connection, undo_id, delta.cohort, delta.after, delta.before); !s) {
      return s;
    }
  }
  return {};
}

StoreStatus restore_prior_link(Connection& connection, std::int64_t identity, std::int64_t holder,
                               std::int64_t target, std::int64_t event_id,
                               const std::map<std::int64_t, std::int64_t>& prior_links, std::int64_t now,
                               bool clear_hiding) {
  std::optional<std::int64_t> prior;
  if (auto it = prior_links.find(identity); it != prior_links.end()) {
    prior = it->second;
  } else {
    auto found = first_optional_int64(
        connection,
        "SELECT (SELECT before.id FROM person_identity_link before WHERE before.identity_id=opened.identity_id "
        "AND before.id<opened.id ORDER BY before.id DESC LIMIT 1) AS prior_id FROM person_identity_link opened "
        "WHERE opened.identity_id=?1 AND opened.merge_event_id=?2 AND opened.person_id=?3 AND EXISTS(SELECT 1 FROM "
        "person_identity_link before WHERE before.id=(SELECT MAX(id) FROM person_identity_link WHERE "
        "identity_id=opened.identity_id AND id<opened.id) AND before.person_id=?4 AND "
        "before.valid_to=opened.valid_from) ORDER BY opened.id LIMIT 1",
        identity, event_id, holder, target);
    if (!found) return fail(found.error());
    prior = *found;
  }
  if (!prior) return fail(StoreErrorKind::merge_undo_not_latest);
  if (auto s = connection.execute(
          "UPDATE person_identity_link SET valid_to=?3 WHERE identity_id=?1 AND person_id=?2 AND valid_to IS NULL",
          identity, holder, now);
      !s) {
    return s;
  }
  if (connection.changes() != 1) return fail(StoreErrorKind::merge_undo_not_latest);
  if (auto s = connection.execute("UPDATE source_identity SET person_id=?3 WHERE id=?1 AND person_id=?2", identity,
                                  holder, target);
      !s) {
    return s;
  }
  if (connection.changes() != 1) return fail(StoreErrorKind::merge_undo_not_latest);
  if (auto s = connection.execute(
          "INSERT INTO person_identity_link(identity_id, person_id, method, rule_id, evidence_strength, actor, "
          "evidence_json, valid_from, merge_event_id, cohort_managed) SELECT identity_id, person_id, method, "
          "CASE WHEN ?5 AND rule_id=?6 THEN NULL ELSE rule_id END, evidence_strength, actor, evidence_json, ?4, "
          "merge_event_id, cohort_managed FROM person_identity_link WHERE id=?1 AND identity_id=?2 AND person_id=?3 "
          "AND valid_to IS NOT NULL",
          *prior, identity, target, now, clear_hiding ? 1 : 0, kHidingCardRuleId);
      !s) {
    return s;
  }
  if (connection.changes() != 1) return fail(StoreErrorKind::merge_undo_not_latest);
  return {};
}

bool is_exact_rule_system_merge(std::string_view actor, std::string_view rule_id) {
  return actor == "system" && (rule_id == "R1.same_platform_id.v1" || rule_id == "R1.owner_mailboxes.v1" ||
                               rule_id == "R10.address_book_card.v1" || rule_id == "R11.email_name.v1");
}

bool straddles(const IdentityPair& pair, const std::set<std::int64_t>& first, const std::set<std::int64_t>& second) {
  return (first.contains(pair.first) && second.contains(pair.second)) ||
         (first.contains(pair.second) && second.contains(pair.first));
}

StoreStatus supersede_pending_of(Connection& connection, std::span<const std::int64_t> persons, std::int64_t now) {
  for (const std::int64_t person : persons) {
    if (auto s = reset_person_after_identity_move(connection, person); !s) return s;
    if (auto s = supersede_pending_candidates(connection, person, now); !s) return s;
  }
  return {};
}

struct UndoneEvent {
  std::int64_t id = 0;
  std::string kind;
  std::string actor;
  std::string rule_id;
  std::string payload;
};

StoreStatus undo_merge(Connection& connection, std::int64_t survivor, const UndoneEvent& event,
                       const MergePayload& payload, std::int64_t now) {
  const std::int64_t absorbed = payload.absorbed_person_id;
  const std::int64_t pair[] = {survivor, absorbed};
  if (auto s = invalidate_card_labeling(connection, pair, LabelingInvalidationReason::split, now); !s) return s;
  auto undo_id = insert_undo_event(connection, survivor, event.id, now);
  if (!undo_id) return fail(undo_id.error());
  if (auto s = reverse_owner_join_deltas(connection, event.id, *undo_id); !s) return s;
  if (auto s = connection.execute("DELETE FROM person_redirect WHERE from_person_id = ?1 AND to_person_id = ?2",
                                  absorbed, survivor);
      !s) {
    return s;
  }
  if (auto s = connection.execute(
          "UPDATE person SET status='active', merged_into=NULL, updated_at=?2 WHERE id=?1 AND status='merged'",
          absorbed, now);
      !s) {
    return s;
  }
  for (const auto& [from, to] : payload.redirects_before) {
    if (auto s = connection.execute(
            "UPDATE person_redirect SET to_person_id=?1 WHERE from_person_id=?2 AND to_person_id=?3", to, from,
            survivor);
        !s) {
      return s;
    }
    if (connection.changes() != 1) return fail(StoreErrorKind::merge_undo_not_latest);
    if (auto s = connection.execute("UPDATE person SET merged_into = ?1 WHERE id = ?2 AND status = 'merged'", to, from);
        !s) {
      return s;
    }
  }
  for (const std::int64_t identity : payload.moved_identity_ids) {
    if (auto s = restore_prior_link(connection, identity, survivor, absorbed, event.id, payload.prior_links, now,
                                    false);
        !s) {
      return s;
    }
  }
  auto kept = person_identity_ids(connection, survivor);
  if (!kept) return fail(kept.error());
  auto restored = person_identity_ids(connection, absorbed);
  if (!restored) return fail(restored.error());
  const IdentityGroups halves{std::vector<std::int64_t>(kept->begin(), kept->end()),
                              std::vector<std::int64_t>(restored->begin(), restored->end())};
  if (auto s = reconcile_cohorts_for_split(connection, halves, CohortSplitMode::refuse); !s) return s;
  const std::optional<IdentityPair>& anchors = payload.model_anchors ? payload.model_anchors : payload.rule_anchors;
  if (anchors) {
    if (!straddles(*anchors, *kept, *restored)) return fail(StoreErrorKind::merge_undo_not_latest);
    const std::int64_t a = std::min(anchors->first, anchors->second);
    const std::int64_t b = std::max(anchors->first, anchors->second);
    const bool model = payload.model_anchors.has_value();
    if (auto s = connection.execute(
            "INSERT OR IGNORE INTO cannot_link(identity_a, identity_b, created_at, model_merge_undo) "
            "VALUES (?1, ?2, ?3, ?4)",
            a, b, now, model ? 1 : 0);
        !s) {
      return s;
    }
    if (auto s = model ? upsert_cannot_link_binding(connection, a, b, true) : record_owner_denial(connection, a, b);
        !s) {
      return s;
    }
  }
  if (auto s = mark_merge_item_undone(connection, event.id, *undo_id); !s) return s;
  for (const IdentityPair& denial : payload.overridden_model_denials) {
    if (!straddles(denial, *kept, *restored)) continue;
    if (auto s = upsert_cannot_link_binding(connection, denial.first, denial.second, true); !s) return s;
  }
  if (auto s = restore_cannot_links_from_bindings(connection); !s) return fail(s.error());
  if (is_exact_rule_system_merge(event.actor, event.rule_id)) {
    auto pairs = owner_denial_pairs(connection, halves);
    if (!pairs) return fail(pairs.error());
    auto inserted = insert_owner_denial_pairs(connection, *pairs, now);
    if (!inserted) return fail(inserted.error());
  }
  if (auto s = retarget_profile_feedback(connection, pair); !s) return s;
  for (const std::int64_t person : pair) {
    if (auto s = reset_person_after_identity_move(connection, person); !s) return s;
  }
  if (auto s = connection.execute(
          "UPDATE merge_candidate SET state='superseded', decided_at=?3 WHERE state='accepted' AND person_a=?1 "
          "AND person_b=?2",
          std::min(survivor, absorbed), std::max(survivor, absorbed), now);
      !s) {
    return s;
  }
  for (const std::int64_t person : pair) {
    if (auto s = supersede_pending_candidates(connection, person, now); !s) return s;
  }
  return {};
}

// A denial the split wrote goes; a binding that also records a model undo
// keeps that and only loses the owner's denial.
StoreStatus release_owner_denial_binding(Connection& connection, std::int64_t a, std::int64_t b) {
  auto keys = ordered_binding_keys(connection, a, b);
  if (!keys) return fail(keys.error());
  const auto& [first, second] = *keys;
  constexpr std::string_view kSameKeys =
      " WHERE a_platform=?1 AND a_account_external_id=?2 AND a_identity_external_id=?3 AND b_platform=?4 "
      "AND b_account_external_id=?5 AND b_identity_external_id=?6";
  auto on_binding = [&](std::string_view head, std::string_view tail) {
    return connection.execute(std::string(head) + std::string(kSameKeys) + std::string(tail), first.platform,
                              first.account_external_id, first.identity_external_id, second.platform,
                              second.account_external_id, second.identity_external_id);
  };
  if (auto s = on_binding("UPDATE owner_cannot_link_binding SET owner_denied=0", " AND model_merge_undo=1"); !s) {
    return s;
  }
  if (connection.changes() != 0) return {};
  return on_binding("DELETE FROM owner_cannot_link_binding", "");
}

StoreStatus undo_split(Connection& connection, std::int64_t source, const UndoneEvent& event,
                       const SplitPayload& payload, std::int64_t now) {
  std::vector<std::int64_t> persons;
  std::set<std::int64_t> group_persons;
  for (const auto& group : payload.groups) {
    persons.push_back(group.person_id);
    group_persons.insert(group.person_id);
  }
  if (auto s = invalidate_card_labeling(connection, persons, LabelingInvalidationReason::merged, now); !s) return s;
  auto undo_id = insert_undo_event(connection, source, event.id, now);
  if (!undo_id) return fail(undo_id.error());
  if (auto s = reverse_owner_join_deltas(connection, event.id, *undo_id); !s) return s;
  for (std::size_t i = 1; i < payload.groups.size(); ++i) {
    const SplitGroupEvent& group = payload.groups[i];
    const std::int64_t holder = group.person_id;
    for (const std::int64_t identity : group.identity_ids) {
      if (auto s = restore_prior_link(connection, identity, holder, source, event.id, payload.prior_links, now, true);
          !s) {
        return s;
      }
    }
    for (const std::int64_t redirected : group.reassigned_redirects) {
      if (group_persons.contains(redirected)) continue;
      if (auto s = connection.execute(
              "UPDATE person_redirect SET to_person_id=?1 WHERE from_person_id=?2 AND to_person_id=?3", source,
              redirected, holder);
          !s) {
        return s;
      }
      if (connection.changes() != 1) return fail(StoreErrorKind::merge_undo_not_latest);
      if (auto s = connection.execute(
              "UPDATE person SET merged_into=?1 WHERE id=?2 AND status='merged' AND merged_into=?3", source,
              redirected, holder);
          !s) {
        return s;
      }
    }
    // Persons a later, undone split of the holder left redirecting into it
    // follow it to the source, so every redirect still leads straight to an
    // active person.
    if (auto s = connection.execute("UPDATE person_redirect SET to_person_id=?2 WHERE to_person_id=?1", holder, source);
        !s) {
      return s;
    }
    if (auto s = connection.execute("UPDATE person SET merged_into=?2 WHERE merged_into=?1 AND status='merged'",
                                    holder, source);
        !s) {
      return s;
    }
    if (auto s = connection.execute(
            "UPDATE person SET status='merged', merged_into=?2, updated_at=?3 WHERE id=?1 AND status='active'", holder,
            source, now);
        !s) {
      return s;
    }
    if (auto s = connection.execute(
            "INSERT INTO person_redirect(from_person_id, to_person_id, created_at) VALUES (?1, ?2, ?3)", holder,
            source, now);
        !s) {
      return s;
    }
    const std::int64_t one[] = {holder};
    if (auto s = supersede_pending_of(connection, one, now); !s) return s;
  }
  if (auto s = retarget_profile_feedback(connection, persons); !s) return s;
  std::vector<std::int64_t> retained;
  if (auto s = for_each_row(
          connection,
          "SELECT identity_id FROM person_identity_link WHERE person_id=?1 AND valid_to IS NULL AND merge_event_id=?2 "
          "AND rule_id=?3 ORDER BY identity_id",
          [&](const Statement& row) { retained.push_back(row.column_int64(0)); }, source, event.id,
          kRetainedSplitRuleId);
      !s) {
    return s;
  }
  for (const std::int64_t identity : retained) {
    if (auto s = restore_prior_link(connection, identity, source, source, event.id, payload.prior_links, now, false);
        !s) {
      return s;
    }
  }
  for (const auto& [a, b] : payload.inserted_cannot_links) {
    if (auto s = connection.execute("DELETE FROM cannot_link WHERE identity_a = ?1 AND identity_b = ?2", a, b); !s) {
      return s;
    }
    if (auto s = release_owner_denial_binding(connection, a, b); !s) return s;
  }
  const std::int64_t head[] = {source};
  return supersede_pending_of(connection, head, now);
}

// The cohorts the undone event had retired are live again: none of them may
// now hold a denied pair.
StoreStatus recheck_reactivated_cohorts(Connection& connection, std::int64_t event_id) {
  std::set<std::int64_t> retired;
  if (auto s = for_each_row(
          connection, "SELECT cohort_id FROM owner_join_delta WHERE event_id=?1 AND before_state='active'",
          [&](const Statement& row) { retired.insert(row.column_int64(0)); }, event_id);
      !s) {
    return s;
  }
  if (retired.empty()) return {};
  auto members = live_members_of_cohorts(connection, retired);
  if (!members) return fail(members.error());
  std::map<std::int64_t, std::set<std::int64_t>> cohorts;
  for (const auto& [cohort, list] : *members) {
    for (const auto& member : list) {
      if (member.identity_id) cohorts[cohort].insert(*member.identity_id);
    }
  }
  for (auto& [cohort, identities] : cohorts) {
    auto closed = close_over_live_cohorts(connection, std::move(identities));
    if (!closed) return fail(closed.error());
    const std::vector<std::int64_t> ids(closed->begin(), closed->end());
    if (auto s = refuse_when(any_cannot_link_within(connection, ids), StoreErrorKind::cannot_link_violation); !s) {
      return s;
    }
  }
  return {};
}

}  // namespace

StoreResult<MergePayload> check_merge_undo(Connection& connection, std::int64_t survivor, std::int64_t event_id,
                                           std::string_view payload_text) {
  if (auto s = require_undoable(connection, event_id); !s) return fail(s.error());
  auto payload = read_merge_payload(payload_text);
  if (!payload) return fail(payload.error());
  if (payload->survivor_person_id != survivor || payload->moved_identity_ids.empty()) {
    return fail(StoreErrorKind::schema_error);
  }
  auto absorbed_intact = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM person WHERE id=?1 AND status='merged') AND EXISTS(SELECT 1 FROM person_redirect "
      "WHERE from_person_id=?1 AND to_person_id=?2) AND NOT EXISTS(SELECT 1 FROM source_identity WHERE person_id=?1)",
      payload->absorbed_person_id, survivor);
  if (auto s = require_true(absorbed_intact, StoreErrorKind::merge_undo_not_latest);
      !s) {
    return fail(s.error());
  }
  if (auto s = require_open_links_from_event(connection, payload->moved_identity_ids, survivor, event_id); !s) {
    return fail(s.error());
  }
  auto held = person_identity_ids(connection, survivor);
  if (!held) return fail(held.error());
  bool visible_left = false;
  for (const std::int64_t identity : *held) {
    if (std::binary_search(payload->moved_identity_ids.begin(), payload->moved_identity_ids.end(), identity)) continue;
    auto hiding = connection.query_bool(
        "SELECT EXISTS(SELECT 1 FROM person_identity_link WHERE identity_id=?1 AND valid_to IS NULL AND rule_id=?2)",
        identity, kHidingCardRuleId);
    if (!hiding) return fail(hiding.error());
    if (!*hiding) {
      visible_left = true;
      break;
    }
  }
  if (!visible_left) return fail(StoreErrorKind::merge_undo_not_latest);
  if (auto s = refuse_when(connection.query_bool(
                               "SELECT EXISTS(SELECT 1 FROM merge_event later WHERE later.id>?1 AND "
                               "later.survivor_person_id=?2 AND later.actor='owner' AND later.kind IN ('merge','split') "
                               "AND NOT EXISTS(SELECT 1 FROM merge_event undo WHERE undo.undoes_event_id=later.id))",
                               event_id, survivor),
                           StoreErrorKind::merge_undo_not_latest);
      !s) {
    return fail(s.error());
  }
  for (const auto& [from, to] : payload->redirects_before) {
    auto still = connection.query_bool(
        "SELECT EXISTS(SELECT 1 FROM person_redirect WHERE from_person_id = ?1 AND to_person_id = ?2)", from, survivor);
    if (auto s = require_true(still, StoreErrorKind::merge_undo_not_latest);
        !s) {
      return fail(s.error());
    }
  }
  return payload;
}

StoreResult<SplitPayload> check_split_undo(Connection& connection, std::int64_t source, std::int64_t event_id,
                                           std::string_view payload_text) {
  if (auto s = require_undoable(connection, event_id); !s) return fail(s.error());
  auto payload = read_split_payload(payload_text);
  if (!payload) return fail(payload.error());
  if (payload->version != 1 || payload->source_person_id != source || payload->groups.size() < 2 ||
      payload->groups.front().person_id != source) {
    return fail(StoreErrorKind::schema_error);
  }
  std::vector<std::int64_t> named;
  for (const auto& group : payload->groups) named.insert(named.end(), group.identity_ids.begin(), group.identity_ids.end());
  for (const auto& [a, b] : payload->inserted_cannot_links) {
    named.push_back(a);
    named.push_back(b);
  }
  for (const std::int64_t identity : named) {
    auto exists = connection.query_bool("SELECT EXISTS(SELECT 1 FROM source_identity WHERE id = ?1)", identity);
    if (auto s = require_true(exists, StoreErrorKind::merge_undo_not_latest);
        !s) {
      return fail(s.error());
    }
  }
  for (std::size_t i = 1; i < payload->groups.size(); ++i) {
    const auto& group = payload->groups[i];
    auto held = person_identity_ids(connection, group.person_id);
    if (!held) return fail(held.error());
    if (*held != std::set<std::int64_t>(group.identity_ids.begin(), group.identity_ids.end())) {
      return fail(StoreErrorKind::merge_undo_not_latest);
    }
    const std::vector<std::int64_t> ids(held->begin(), held->end());
    if (auto s = require_open_links_from_event(connection, ids, group.person_id, event_id); !s) return fail(s.error());
  }
  for (std::size_t i = 0; i < payload->groups.size(); ++i) {
    for (std::size_t j = i + 1; j < payload->groups.size(); ++j) {
      const std::int64_t a = std::min(payload->groups[i].person_id, payload->groups[j].person_id);
      const std::int64_t b = std::max(payload->groups[i].person_id, payload->groups[j].person_id);
      if (auto s = refuse_when(connection.query_bool("SELECT EXISTS(SELECT 1 FROM merge_candidate WHERE person_a=?1 "
                                                     "AND person_b=?2 AND state='rejected')",
                                                     a, b),
                               StoreErrorKind::merge_undo_not_latest);
          !s) {
        return fail(s.error());
      }
    }
  }
  auto reunited = person_identity_ids(connection, source);
  if (!reunited) return fail(reunited.error());
  for (const auto& group : payload->groups) reunited->insert(group.identity_ids.begin(), group.identity_ids.end());
  std::set<IdentityPair> own(payload->inserted_cannot_links.begin(), payload->inserted_cannot_links.end());
  bool violated = false;
  if (auto s = for_each_row(
          connection,
          "SELECT identity_a, identity_b FROM cannot_link WHERE identity_a IN (SELECT value FROM json_each(?1)) "
          "AND identity_b IN (SELECT value FROM json_each(?1))",
          [&](const Statement& row) {
            violated = violated || !own.contains(IdentityPair{row.column_int64(0), row.column_int64(1)});
          },
          nlohmann::json(*reunited).dump());
      !s) {
    return fail(s.error());
  }
  if (violated) return fail(StoreErrorKind::cannot_link_violation);
  return payload;
}

StoreResult<std::vector<PersonRow>> undo_merge_or_split(Connection& connection, std::int64_t person_id,
                                                        std::int64_t event_id) {
  UndoneEvent event;
  auto found = with_first_row(
      connection,
      "SELECT id, kind, actor, ifnull(rule_id,''), payload_json FROM merge_event event WHERE survivor_person_id=?1 "
      "AND kind IN ('merge','split') AND rule_id IS NOT ?2 AND NOT EXISTS(SELECT 1 FROM merge_event undo "
      "WHERE undo.undoes_event_id=event.id) ORDER BY id DESC LIMIT 1",
      [&](const Statement& row) {
        event = UndoneEvent{row.column_int64(0), row.column_text_or_empty(1), row.column_text_or_empty(2),
                            row.column_text_or_empty(3), row.column_text_or_empty(4)};
      },
      person_id, kCohortReplayRuleId);
  if (!found) return fail(found.error());
  if (!*found || event.id != event_id) return fail(StoreErrorKind::merge_undo_not_latest);
  const std::int64_t now = unix_now_secs();
  std::vector<std::int64_t> returned;
  if (event.kind == "merge") {
    auto payload = check_merge_undo(connection, person_id, event_id, event.payload);
    if (!payload) return fail(payload.error());
    if (auto s = undo_merge(connection, person_id, event, *payload, now); !s) return fail(s.error());
    returned = {person_id, payload->absorbed_person_id};
  } else if (event.kind == "split") {
    auto payload = check_split_undo(connection, person_id, event_id, event.payload);
    if (!payload) return fail(payload.error());
    if (auto s = undo_split(connection, person_id, event, *payload, now); !s) return fail(s.error());
    returned = {person_id};
  } else {
    return fail(StoreErrorKind::merge_undo_not_latest);
  }
  if (auto s = recheck_reactivated_cohorts(connection, event_id); !s) return fail(s.error());
  std::vector<PersonRow> rows;
  for (const std::int64_t person : returned) {
    auto row = require_active_person(connection, person);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

StoreStatus close_split_card_bindings(Connection& connection, std::span<const std::int64_t> person_ids) {
  const std::vector<std::int64_t> ids(person_ids.begin(), person_ids.end());
  return connection.execute(
      "UPDATE owner_card_binding SET removed_at=MAX(?1, created_at) WHERE removed_at IS NULL AND id IN ("
      "SELECT binding.id FROM owner_card_binding binding JOIN source_identity card ON card.id=binding.card_identity_id "
      "JOIN source_account account ON account.platform=binding.platform AND "
      "account.external_id=binding.account_external_id JOIN source_identity bound ON bound.account_id=account.id "
      "AND bound.external_id=binding.identity_external_id WHERE binding.removed_at IS NULL "
      "AND card.person_id IS NOT bound.person_id AND (card.person_id IN (SELECT value FROM json_each(?2)) "
      "OR bound.person_id IN (SELECT value FROM json_each(?2))))",
      unix_now_secs(), nlohmann::json(ids).dump());
}

StoreResult<std::vector<PersonRow>> undo_and_settle(Connection& connection, std::int64_t person_id,
                                                    std::int64_t event_id) {
  auto persons = undo_merge_or_split(connection, person_id, event_id);
  if (!persons) return fail(persons.error());
  std::vector<std::int64_t> returned;
  for (const auto& person : *persons) returned.push_back(person.id);
  if (auto s = close_split_card_bindings(connection, returned); !s) return fail(s.error());
  const std::int64_t named[] = {person_id};
  if (auto s = close_split_card_bindings(connection, named); !s) return fail(s.error());
  if (auto s = bump_identity_revision(connection); !s) return fail(s.error());
  return persons;
}

StoreResult<std::int64_t> undo_person_merge_event(Connection& connection, std::int64_t merge_event_id,
                                                  std::int64_t survivor_person_id) {
  auto persons = undo_and_settle(connection, survivor_person_id, merge_event_id);
  if (!persons) return fail(persons.error());
  return connection.query_int64("SELECT id FROM merge_event WHERE undoes_event_id=?1", merge_event_id);
}

}  // namespace velk::graph
