#include "velk-graph/src/person/person_split.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <nlohmann/json.hpp>
#include <utility>

#include "velk-graph/src/person/merge_checks.h"
#include "velk-graph/src/person/merge_payload.h"
#include "velk-graph/src/person/owner_join_cohorts.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

constexpr std::string_view kR10AddressBookCard = "R10.address_book_card.v1";
constexpr std::string_view kR11EmailName = "R11.email_name.v1";

std::vector<std::int64_t> sort_dedup_ids(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool records_cohorts(SplitKind kind) { return kind <= SplitKind::owner_detach; }

struct SplitLink {
  std::string_view method;
  double evidence_strength = 1.0;
  std::string_view actor;
  std::int64_t cohort_managed = 0;
};

SplitLink split_link_of(SplitKind kind, std::size_t group_size) {
  if (kind == SplitKind::system_resplit) {
    return group_size == 1 ? SplitLink{"bootstrap", 0.0, "system", 0} : SplitLink{"split", 1.0, "system", 0};
  }
  const bool partition = kind == SplitKind::owner_split || kind == SplitKind::owner_split_confirmed;
  return SplitLink{"split", 1.0, "owner", partition ? 1 : 0};
}

StoreStatus move_identity_to_person(Connection& connection, std::int64_t identity, std::int64_t from, std::int64_t to,
                                    const SplitLink& link, std::int64_t event_id, std::int64_t now) {
  if (auto s = connection.execute(
          "UPDATE person_identity_link SET valid_to = ?1 WHERE identity_id = ?2 AND person_id = ?3 AND valid_to IS NULL",
          now, identity, from);
      !s) {
    return s;
  }
  if (connection.changes() != 1) return fail(StoreErrorKind::schema_error);
  if (auto s = connection.execute("UPDATE source_identity SET person_id = ?1 WHERE id = ?2 AND person_id = ?3", to,
                                  identity, from);
      !s) {
    return s;
  }
  if (connection.changes() != 1) return fail(StoreErrorKind::schema_error);
  return connection.execute(
      "INSERT INTO person_identity_link(identity_id, person_id, method, rule_id, evidence_strength, actor, "
      "evidence_json, valid_from, merge_event_id, cohort_managed) VALUES (?1, ?2, ?3, NULL, ?7, ?4, '{}', ?5, ?6, ?8)",
      identity, to, link.method, link.actor, now, event_id, link.evidence_strength, link.cohort_managed);
}

StoreResult<std::optional<std::int64_t>> first_linked_identity(Connection& connection, std::int64_t person) {
  return first_optional_int64(connection, 
      "SELECT identity_id FROM person_identity_link WHERE person_id = ?1 ORDER BY id LIMIT 1", person);
}

StoreResult<bool> rule_disabled_with_open_links(Connection& connection, std::int64_t person, std::string_view flag,
                                                std::string_view rule_id) {
  // `flag` is one of two column names fixed in this file, never input.
  const std::string sql = "SELECT " + std::string(flag) +
                          "=0 AND EXISTS(SELECT 1 FROM person_identity_link WHERE person_id=?1 AND valid_to IS NULL "
                          "AND actor='system' AND rule_id=?2) FROM identity_resolution_policy WHERE id='default'";
  auto value = first_optional_int64(connection, sql, person, rule_id);
  if (!value) return fail(value.error());
  if (!*value) return fail(StoreErrorKind::database_error);
  return **value != 0;
}

StoreResult<std::string_view> resplit_rule_id(Connection& connection, std::int64_t source) {
  auto r10 = rule_disabled_with_open_links(connection, source, "r10_enabled", kR10AddressBookCard);
  if (!r10) return fail(r10.error());
  auto r11 = rule_disabled_with_open_links(connection, source, "r11_enabled", kR11EmailName);
  if (!r11) return fail(r11.error());
  if (*r10) return std::string_view("owner_undo_r10");
  if (*r11) return std::string_view("owner_undo_r11");
  return std::string_view("evidence_withdrawn");
}

// Whether group 0 keeps identities that a withdrawn rule joined on evidence
// that now lies in another group, or that share an identifier with one.
StoreResult<bool> split_needs_retention(Connection& connection, const IdentityGroups& groups) {
  std::set<std::int64_t> others;
  for (std::size_t i = 1; i < groups.size(); ++i) others.insert(groups[i].begin(), groups[i].end());
  for (const std::int64_t identity : groups[0]) {
    std::vector<std::pair<std::string, std::string>> links;
    if (auto s = for_each_row(
            connection,
            "SELECT rule_id, evidence_json FROM person_identity_link WHERE identity_id = ?1 AND valid_to IS NULL "
            "AND actor = 'system' AND rule_id IN (?2, ?3)",
            [&](const Statement& row) { links.emplace_back(row.column_text_or_empty(0), row.column_text_or_empty(1)); },
            identity, kR10AddressBookCard, kR11EmailName);
        !s) {
      return fail(s.error());
    }
    for (const auto& [rule, evidence_text] : links) {
      auto evidence = nlohmann::json::parse(evidence_text, nullptr, false);
      if (evidence.is_discarded()) return fail(StoreErrorKind::schema_error);
      if (!evidence.is_object() || !evidence.contains("evidenceIds") || !evidence["evidenceIds"].is_array()) continue;
      const auto& ids = evidence["evidenceIds"];
      for (std::size_t k = rule == kR11EmailName ? 1 : 0; k < ids.size(); ++k) {
        if (!ids[k].is_number_integer()) continue;
        auto observed = first_optional_int64(connection, "SELECT identity_id FROM identity_identifier WHERE id = ?1",
                                                        ids[k].get<std::int64_t>());
        if (!observed) return fail(observed.error());
        if (*observed && others.contains(**observed)) return true;
      }
    }
  }
  const IdentityGroups halves{groups[0], std::vector<std::int64_t>(others.begin(), others.end())};
  auto crossing = identity_crossing_pairs(connection, halves);
  if (!crossing) return fail(crossing.error());
  return !crossing->empty();
}

StoreStatus retain_split_links(Connection& connection, std::int64_t source, const std::vector<std::int64_t>& kept,
                               std::int64_t event_id, std::int64_t now) {
  for (const std::int64_t identity : kept) {
    if (auto s = connection.execute(
            "UPDATE person_identity_link SET valid_to = ?1 WHERE identity_id = ?2 AND person_id = ?3 "
            "AND valid_to IS NULL AND actor = 'system'",
            now, identity, source);
        !s) {
      return s;
    }
    if (connection.changes() != 1) continue;
    if (auto s = connection.execute(
            "INSERT INTO person_identity_link(identity_id, person_id, method, rule_id, evidence_strength, actor, "
            "evidence_json, valid_from, merge_event_id, cohort_managed) VALUES (?1, ?2, 'split', ?3, 1.0, 'owner', "
            "'{}', ?4, ?5, 1)",
            identity, source, kRetainedSplitRuleId, now, event_id);
        !s) {
      return s;
    }
  }
  return {};
}

StoreStatus record_retained_split_cohort(Connection& connection, const std::vector<std::int64_t>& kept,
                                         std::int64_t event_id, std::int64_t now) {
  std::vector<std::int64_t> subjects;
  for (const std::int64_t identity : kept) {
    auto subject = ensure_owner_join_subject(connection, identity);
    if (!subject) return fail(subject.error());
    subjects.push_back(*subject);
  }
  subjects = sort_dedup_ids(std::move(subjects));
  auto cohort = create_owner_join_cohort(connection, event_id, now, "retained_split", subjects, "active");
  if (!cohort) return fail(cohort.error());
  return {};
}

struct PlanItem {
  std::vector<std::int64_t> identity_ids;
  std::vector<std::int64_t> redirects;
  std::int64_t person_id = 0;
  bool restored = false;
};

StoreStatus check_partition(Connection& connection, const MergePerson& source, const IdentityGroups& groups,
                            const std::optional<std::vector<std::optional<std::int64_t>>>& targets, SplitKind kind) {
  if (groups.size() < 2) return fail(StoreErrorKind::invalid_selection);
  if (targets && targets->size() != groups.size()) return fail(StoreErrorKind::invalid_selection);
  // Checked before anything is written rather than after the plan.
  if (kind == SplitKind::owner_split_confirmed && groups.size() > kMaxConfirmedSplitGroups) {
    return fail(StoreErrorKind::invalid_selection);
  }
  std::set<std::int64_t> seen;
  for (const auto& group : groups) {
    if (group.empty()) return fail(StoreErrorKind::invalid_selection);
    for (const std::int64_t id : group) {
      if (!seen.insert(id).second) return fail(StoreErrorKind::invalid_selection);
    }
  }
  auto held = person_identity_ids(connection, source.id);
  if (!held) return fail(held.error());
  if (*held != seen) return fail(StoreErrorKind::invalid_selection);
  const std::set<std::int64_t> first(groups[0].begin(), groups[0].end());
  if (kind == SplitKind::system_resplit) {
    auto managed = owner_managed_identity_ids(connection, source.id);
    if (!managed) return fail(managed.error());
    for (const std::int64_t id : *managed) {
      if (!first.contains(id)) return fail(StoreErrorKind::owner_merge_requires_confirmation);
    }
  }
  if (kind == SplitKind::owner_detach_guarded || kind == SplitKind::system_resplit) {
    if (auto s = reconcile_cohorts_for_split(connection, groups, CohortSplitMode::refuse); !s) return s;
  }
  if (source.kind == "owner") {
    bool outside = false;
    if (auto s = for_each_row(
            connection, "SELECT id FROM source_identity WHERE person_id = ?1 AND is_owner = 1",
            [&](const Statement& row) { outside = outside || !first.contains(row.column_int64(0)); }, source.id);
        !s) {
      return s;
    }
    if (outside) return fail(StoreErrorKind::owner_merge_requires_confirmation);
  }
  return {};
}

StoreResult<std::vector<PlanItem>> plan_split(Connection& connection, std::int64_t source, const IdentityGroups& groups,
                                              const std::optional<std::vector<std::optional<std::int64_t>>>& targets) {
  // Each redirected person with its first-ever identity.
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> redirected;
  if (auto s = for_each_row(
          connection,
          "SELECT redirect.from_person_id, (SELECT link.identity_id FROM person_identity_link link "
          "WHERE link.person_id = redirect.from_person_id ORDER BY link.id LIMIT 1) FROM person_redirect redirect "
          "WHERE redirect.to_person_id = ?1",
          [&](const Statement& row) {
            redirected.emplace_back(row.column_int64(0), row.column_is_null(1)
                                                             ? std::nullopt
                                                             : std::optional<std::int64_t>(row.column_int64(1)));
          },
          source);
      !s) {
    return fail(s.error());
  }
  std::vector<PlanItem> plan;
  plan.push_back(PlanItem{groups[0], {}, source, false});
  std::set<std::int64_t> used{source};
  for (std::size_t i = 1; i < groups.size(); ++i) {
    const std::set<std::int64_t> group(groups[i].begin(), groups[i].end());
    PlanItem item{groups[i], {}, 0, false};
    const std::optional<std::int64_t> given = targets ? (*targets)[i] : std::nullopt;
    std::optional<SplitTarget> chosen;
    if (!targets || given) {
      auto found = choose_split_target(connection, source, group, used, given);
      if (!found) return fail(found.error());
      chosen = std::move(*found);
      if (given && !chosen) return fail(StoreErrorKind::merge_conflict);
    }
    if (chosen) {
      item.person_id = chosen->person_id;
      item.restored = true;
    } else {
      auto created = create_person(connection, "contact");
      if (!created) return fail(created.error());
      item.person_id = *created;
    }
    // Only current redirects into the source whose first identity went with
    // this group move with it.
    std::vector<std::int64_t> redirects;
    for (const auto& [from, first] : redirected) {
      if (from == item.person_id || !first || !group.contains(*first)) continue;
      redirects.push_back(from);
    }
    item.redirects = sort_dedup_ids(std::move(redirects));
    used.insert(item.person_id);
    plan.push_back(std::move(item));
  }
  return plan;
}

}  // namespace

std::string write_split_payload(const SplitPayload& payload) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const auto& group : payload.groups) {
    nlohmann::ordered_json item;
    item["personId"] = group.person_id;
    item["identityIds"] = group.identity_ids;
    item["restored"] = group.restored;
    item["reassignedRedirects"] = group.reassigned_redirects;
    groups.push_back(std::move(item));
  }
  nlohmann::ordered_json inserted = nlohmann::ordered_json::array();
  for (const auto& [a, b] : payload.inserted_cannot_links) inserted.push_back({a, b});
  nlohmann::ordered_json prior = nlohmann::ordered_json::object();
  for (const auto& [identity, link] : payload.prior_links) prior[std::to_string(identity)] = link;
  nlohmann::ordered_json out;
  out["version"] = payload.version;
  out["sourcePersonId"] = payload.source_person_id;
  out["groups"] = std::move(groups);
  out["insertedCannotLinks"] = std::move(inserted);
  out["priorLinks"] = std::move(prior);
  if (payload.owner_join_kind) out["ownerJoinKind"] = *payload.owner_join_kind;
  return out.dump();
}

StoreResult<SplitPayload> read_split_payload(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail(StoreErrorKind::schema_error);
  auto ids_of = [](const nlohmann::json& value, std::vector<std::int64_t>& out) {
    if (!value.is_array()) return false;
    for (const auto& id : value) {
      if (!id.is_number_integer()) return false;
      out.push_back(id.get<std::int64_t>());
    }
    return true;
  };
  SplitPayload payload;
  const auto version = json.find("version");
  const auto source = json.find("sourcePersonId");
  const auto groups = json.find("groups");
  if (version == json.end() || !version->is_number_integer() || source == json.end() ||
      !source->is_number_integer() || groups == json.end() || !groups->is_array()) {
    return fail(StoreErrorKind::schema_error);
  }
  payload.version = version->get<std::int64_t>();
  payload.source_person_id = source->get<std::int64_t>();
  for (const auto& group : *groups) {
    if (!group.is_object()) return fail(StoreErrorKind::schema_error);
    SplitGroupEvent event;
    const auto person = group.find("personId");
    const auto restored = group.find("restored");
    if (person == group.end() || !person->is_number_integer() || !group.contains("identityIds") ||
        !ids_of(group["identityIds"], event.identity_ids)) {
      return fail(StoreErrorKind::schema_error);
    }
    event.person_id = person->get<std::int64_t>();
    if (restored != group.end() && restored->is_boolean()) event.restored = restored->get<bool>();
    if (group.contains("reassignedRedirects") && !ids_of(group["reassignedRedirects"], event.reassigned_redirects)) {
      return fail(StoreErrorKind::schema_error);
    }
    payload.groups.push_back(std::move(event));
  }
  if (const auto inserted = json.find("insertedCannotLinks"); inserted != json.end()) {
    if (!inserted->is_array()) return fail(StoreErrorKind::schema_error);
    for (const auto& pair : *inserted) {
      std::vector<std::int64_t> ends;
      if (!ids_of(pair, ends) || ends.size() != 2) return fail(StoreErrorKind::schema_error);
      payload.inserted_cannot_links.emplace_back(ends[0], ends[1]);
    }
  }
  if (const auto prior = json.find("priorLinks"); prior != json.end()) {
    if (!prior->is_object()) return fail(StoreErrorKind::schema_error);
    for (const auto& [key, link] : prior->items()) {
      std::int64_t identity = 0;
      const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), identity);
      if (ec != std::errc() || end != key.data() + key.size() || !link.is_number_integer()) {
        return fail(StoreErrorKind::schema_error);
      }
      payload.prior_links[identity] = link.get<std::int64_t>();
    }
  }
  if (const auto kind = json.find("ownerJoinKind"); kind != json.end() && kind->is_string()) {
    payload.owner_join_kind = kind->get<std::string>();
  }
  return payload;
}

StoreStatus supersede_pending_candidates(Connection& connection, std::int64_t person_id, std::int64_t now) {
  return connection.execute(
      "UPDATE merge_candidate SET state = 'superseded', decided_at = ?2 WHERE state = 'pending' "
      "AND (person_a = ?1 OR person_b = ?1)",
      person_id, now);
}

StoreResult<PersonRow> require_active_person(Connection& connection, std::int64_t person_id) {
  auto row = load_active_person(connection, person_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(StoreErrorKind::schema_error);
  return std::move(**row);
}

StoreResult<std::optional<SplitTarget>> choose_split_target(Connection& connection, std::int64_t source,
                                                            const std::set<std::int64_t>& group,
                                                            const std::set<std::int64_t>& used,
                                                            std::optional<std::int64_t> given) {
  std::vector<std::pair<std::string, std::string>> events;
  if (auto s = for_each_row(
          connection, "SELECT actor, payload_json FROM merge_event WHERE kind = 'merge' ORDER BY id DESC",
          [&](const Statement& row) { events.emplace_back(row.column_text_or_empty(0), row.column_text_or_empty(1)); });
      !s) {
    return fail(s.error());
  }
  using Score = std::tuple<bool, std::size_t, bool>;
  std::optional<std::pair<Score, SplitTarget>> best;
  bool tie = false;
  for (const auto& [actor, text] : events) {
    auto payload = read_merge_payload(text);
    if (!payload) return fail(payload.error());
    const std::set<std::int64_t> moved(payload->moved_identity_ids.begin(), payload->moved_identity_ids.end());
    if (moved.empty()) continue;
    const std::int64_t absorbed = payload->absorbed_person_id;
    if (used.contains(absorbed) || (given && absorbed != *given)) continue;
    auto first = first_linked_identity(connection, absorbed);
    if (!first) return fail(first.error());
    std::size_t overlap = 0;
    for (const std::int64_t id : moved) overlap += group.contains(id) ? 1 : 0;
    const bool strong = *first && group.contains(**first);
    if (!strong && overlap != moved.size()) continue;
    auto revivable = connection.query_bool(
        "SELECT EXISTS(SELECT 1 FROM person p JOIN person_redirect r ON r.from_person_id = p.id WHERE p.id = ?1 "
        "AND p.status = 'merged' AND r.to_person_id = ?2 AND NOT EXISTS(SELECT 1 FROM source_identity i "
        "WHERE i.person_id = p.id))",
        absorbed, source);
    if (!revivable) return fail(revivable.error());
    if (*revivable) {
      SplitTarget target{absorbed, {}};
      for (const auto& [from, to] : payload->redirects_before) {
        if (from != absorbed) target.redirects.push_back(from);
      }
      if (given) return std::optional<SplitTarget>(std::move(target));
      const Score score{strong, overlap, actor == "owner"};
      if (!best || score > best->first) {
        best.emplace(score, std::move(target));
        tie = false;
      } else if (score == best->first) {
        tie = true;
      }
      continue;
    }
    if (strong && given) {
      auto empty = connection.query_bool(
          "SELECT EXISTS(SELECT 1 FROM person p WHERE p.id = ?1 AND p.status = 'merged' AND NOT EXISTS(SELECT 1 "
          "FROM source_identity i WHERE i.person_id = p.id))",
          absorbed);
      if (!empty) return fail(empty.error());
      if (*empty) return std::optional<SplitTarget>(SplitTarget{absorbed, {}});
    }
  }
  if (!given) {
    if (tie || !best) return std::optional<SplitTarget>();
    return std::optional<SplitTarget>(std::move(best->second));
  }
  auto first = first_optional_int64(connection, 
      "SELECT (SELECT link.identity_id FROM person_identity_link link WHERE link.person_id = p.id ORDER BY link.id "
      "LIMIT 1) FROM person p WHERE p.id = ?1 AND p.status = 'merged' AND NOT EXISTS(SELECT 1 FROM source_identity i "
      "WHERE i.person_id = p.id)",
      *given);
  if (!first) return fail(first.error());
  if (*first && group.contains(**first) && !used.contains(*given)) {
    return std::optional<SplitTarget>(SplitTarget{*given, {}});
  }
  return std::optional<SplitTarget>();
}

StoreResult<std::vector<PersonRow>> execute_person_split(
    Connection& connection, std::int64_t source, const IdentityGroups& groups,
    const std::optional<std::vector<std::optional<std::int64_t>>>& targets, SplitKind kind) {
  auto person = load_merge_person(connection, source);
  if (!person) return fail(person.error());
  if (auto s = check_partition(connection, *person, groups, targets, kind); !s) return fail(s.error());

  const std::int64_t now = unix_now_secs();
  const std::int64_t sources[] = {source};
  if (auto s = invalidate_card_labeling(connection, sources, LabelingInvalidationReason::split, now); !s) {
    return fail(s.error());
  }
  auto plan = plan_split(connection, source, groups, targets);
  if (!plan) return fail(plan.error());

  std::vector<IdentityPair> inserted;
  if (kind == SplitKind::owner_split_confirmed) {
    auto pairs = owner_denial_pairs(connection, groups);
    if (!pairs) return fail(pairs.error());
    auto added = insert_owner_denial_pairs(connection, *pairs, now);
    if (!added) return fail(added.error());
    inserted = std::move(*added);
  }
  std::vector<std::int64_t> all_ids;
  for (const auto& group : groups) all_ids.insert(all_ids.end(), group.begin(), group.end());
  auto prior = open_link_ids(connection, all_ids);
  if (!prior) return fail(prior.error());

  std::string_view actor = "owner";
  std::string_view rule_id = kOwnerSplitRuleId;
  if (kind == SplitKind::system_resplit) {
    actor = "system";
    auto rule = resplit_rule_id(connection, source);
    if (!rule) return fail(rule.error());
    rule_id = *rule;
  }
  SplitPayload payload;
  payload.source_person_id = source;
  for (const auto& item : *plan) {
    payload.groups.push_back(SplitGroupEvent{item.person_id, item.identity_ids, item.restored, item.redirects});
  }
  payload.inserted_cannot_links = inserted;
  payload.prior_links = std::move(*prior);
  payload.owner_join_kind =
      kind == SplitKind::owner_split || kind == SplitKind::owner_split_confirmed ? "partition" : "other";
  if (auto s = connection.execute(
          "INSERT INTO merge_event(kind, actor, rule_id, survivor_person_id, payload_json, created_at) "
          "VALUES ('split', ?1, ?2, ?3, ?4, ?5)",
          actor, rule_id, source, write_split_payload(payload), now);
      !s) {
    return fail(s.error());
  }
  const std::int64_t event_id = connection.last_insert_rowid();
  if (auto s = record_owner_join_receipt(connection, event_id); !s) return fail(s.error());
  if (records_cohorts(kind)) {
    if (auto s = reconcile_cohorts_for_split(connection, groups, CohortSplitMode::record, event_id, now); !s) {
      return fail(s.error());
    }
  }

  std::set<std::int64_t> plan_persons;
  for (const auto& item : *plan) plan_persons.insert(item.person_id);
  std::vector<PersonRow> result;
  for (std::size_t i = 1; i < plan->size(); ++i) {
    const PlanItem& item = (*plan)[i];
    if (item.restored) {
      if (auto s = connection.execute("DELETE FROM person_redirect WHERE from_person_id = ?1", item.person_id); !s) {
        return fail(s.error());
      }
      if (auto s = connection.execute(
              "UPDATE person SET status = 'active', merged_into = NULL, updated_at = ?2 WHERE id = ?1 "
              "AND status = 'merged'",
              item.person_id, now);
          !s) {
        return fail(s.error());
      }
    }
    for (const std::int64_t redirected : item.redirects) {
      if (plan_persons.contains(redirected)) continue;
      if (auto s = connection.execute(
              "UPDATE person_redirect SET to_person_id = ?1 WHERE from_person_id = ?2 AND to_person_id = ?3",
              item.person_id, redirected, source);
          !s) {
        return fail(s.error());
      }
      if (connection.changes() != 1) return fail(StoreErrorKind::merge_conflict);
      if (auto s = connection.execute("UPDATE person SET merged_into = ?1 WHERE id = ?2 AND status = 'merged'",
                                      item.person_id, redirected);
          !s) {
        return fail(s.error());
      }
      if (connection.changes() != 1) return fail(StoreErrorKind::merge_conflict);
    }
    const SplitLink link = split_link_of(kind, item.identity_ids.size());
    for (const std::int64_t identity : item.identity_ids) {
      if (auto s = move_identity_to_person(connection, identity, source, item.person_id, link, event_id, now); !s) {
        return fail(s.error());
      }
    }
    if (auto s = reset_person_after_identity_move(connection, item.person_id); !s) return fail(s.error());
    if (auto s = supersede_pending_candidates(connection, item.person_id, now); !s) return fail(s.error());
    auto row = require_active_person(connection, item.person_id);
    if (!row) return fail(row.error());
    result.push_back(std::move(*row));
  }
  if (person->kind == "contact" && kind == SplitKind::owner_split_confirmed && groups[0].size() >= 2) {
    auto retain = split_needs_retention(connection, groups);
    if (!retain) return fail(retain.error());
    if (*retain) {
      if (auto s = retain_split_links(connection, source, groups[0], event_id, now); !s) return fail(s.error());
      if (auto s = record_retained_split_cohort(connection, groups[0], event_id, now); !s) return fail(s.error());
    }
  }
  const std::vector<std::int64_t> persons(plan_persons.begin(), plan_persons.end());
  if (auto s = retarget_profile_feedback(connection, persons); !s) return fail(s.error());
  if (records_cohorts(kind)) {
    if (auto s = restore_cannot_links_from_bindings(connection); !s) return fail(s.error());
  }
  if (auto s = reset_person_after_identity_move(connection, source); !s) return fail(s.error());
  if (auto s = supersede_pending_candidates(connection, source, now); !s) return fail(s.error());
  auto head = require_active_person(connection, source);
  if (!head) return fail(head.error());
  result.insert(result.begin(), std::move(*head));
  return result;
}

}  // namespace velk::graph
