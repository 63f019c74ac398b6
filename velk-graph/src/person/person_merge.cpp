#include "velk-graph/src/person/person_merge.h"

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "velk-graph/src/person/cannot_link.h"
#include "velk-graph/src/person/merge_checks.h"
#include "velk-graph/src/person/merge_payload.h"
#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/person/owner_join_cohorts.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

constexpr std::string_view kR2OwnerIdentity = "R2.owner_identity.v1";
constexpr std::string_view kR1SamePlatformId = "R1.same_platform_id.v1";
constexpr std::string_view kR1OwnerMailboxes = "R1.owner_mailboxes.v1";
constexpr std::string_view kR10AddressBookCard = "R10.address_book_card.v1";
constexpr std::string_view kR11EmailName = "R11.email_name.v1";
constexpr std::string_view kOwnerIdentifierRuleId = "owner.identifier.v1";

bool is_cohort_basis(MergeBasisKind kind) { return kind <= MergeBasisKind::unique_name_rule; }

bool reads_owner_link(MergeBasisKind kind) {
  return kind == MergeBasisKind::cohort_replay || kind == MergeBasisKind::resolver_rule;
}

std::string_view actor_of(MergeBasisKind kind) { return reads_owner_link(kind) ? "system" : "owner"; }

std::string_view owner_join_kind_of(MergeBasisKind kind) {
  if (kind == MergeBasisKind::cohort_replay) return "cohort_replay";
  if (is_cohort_basis(kind)) return "whole";
  return "other";
}

std::string_view cohort_origin_of(MergeBasisKind kind) {
  switch (kind) {
    case MergeBasisKind::agent_proposal:
      return "whole_agent_auto";
    case MergeBasisKind::model_band:
      return "model_auto";
    case MergeBasisKind::unique_name_rule:
      return "rule_auto";
    default:
      return "whole_owner";
  }
}

struct EvidenceFlags {
  bool card = false;
  bool identifier = false;
  std::optional<std::int64_t> identifier_id;
};

EvidenceFlags evidence_flags(const std::optional<MergeEvidence>& evidence) {
  EvidenceFlags flags;
  if (!evidence) return flags;
  flags.card = evidence->kind == MergeEvidence::Kind::address_book_card;
  if (evidence->kind == MergeEvidence::Kind::identifiers && !evidence->ids.empty()) {
    flags.identifier = true;
    flags.identifier_id = evidence->ids.front();
  }
  return flags;
}

StoreStatus check_basis_and_rule(const MergeBasis& basis, std::string_view rule_id) {
  const bool model = basis.kind == MergeBasisKind::model_band;
  const bool unique = basis.kind == MergeBasisKind::unique_name_rule;
  if (model != (rule_id == kModelBandRuleId) || unique != (rule_id == kUniqueNameRuleId)) {
    return fail(StoreErrorKind::invalid_selection);
  }
  if (!is_valid_merge_rule_id(rule_id)) return fail(StoreErrorKind::invalid_selection);
  return {};
}

// The absorbed person's identities that are not stable and not excused by
// the evidence make a resolver merge a conflict.
StoreResult<bool> has_unexcused_weak_identity(Connection& connection, std::int64_t absorbed, std::string_view rule_id,
                                              const EvidenceFlags& flags) {
  const bool mailbox_excused = rule_id == kR1OwnerMailboxes || flags.identifier_id.has_value();
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM source_identity identity JOIN source_account account "
      "ON account.id = identity.account_id WHERE identity.person_id = ?1 AND identity.strength <> 'stable' "
      "AND NOT (?2 AND account.platform IN ('apple','address_book')) "
      "AND NOT (?3 AND identity.strength = 'scoped' AND account.platform = 'gmail' "
      "AND identity.external_id LIKE 'scoped:mailbox:%') "
      "AND NOT (?4 IS NOT NULL AND EXISTS(SELECT 1 FROM identity_identifier observed "
      "WHERE observed.identity_id = identity.id AND observed.identifier_id = ?4 AND observed.valid_to IS NULL)))",
      absorbed, flags.card ? 1 : 0, mailbox_excused ? 1 : 0, flags.identifier_id);
}

StoreResult<bool> resolver_rule_holds(Connection& connection, std::string_view rule_id, bool owner_survivor,
                                      std::int64_t survivor, std::int64_t absorbed, const EvidenceFlags& flags) {
  if (rule_id == kR2OwnerIdentity && owner_survivor) {
    return connection.query_bool(
        "SELECT EXISTS(SELECT 1 FROM source_identity WHERE person_id = ?2 AND strength = 'stable') "
        "AND NOT EXISTS(SELECT 1 FROM source_identity theirs JOIN source_account their_account "
        "ON their_account.id = theirs.account_id WHERE theirs.person_id = ?2 AND theirs.strength = 'stable' "
        "AND NOT EXISTS(SELECT 1 FROM source_identity mine JOIN source_account my_account "
        "ON my_account.id = mine.account_id WHERE mine.person_id = ?1 AND mine.strength = 'stable' "
        "AND my_account.platform = their_account.platform AND mine.external_id = theirs.external_id))",
        survivor, absorbed);
  }
  if (rule_id == kR1SamePlatformId && !owner_survivor) {
    return connection.query_bool(
        "SELECT EXISTS(SELECT 1 FROM source_identity a JOIN source_account a_account ON a_account.id = a.account_id "
        "JOIN source_identity b ON b.person_id = ?2 AND b.strength = 'stable' AND b.external_id = a.external_id "
        "JOIN source_account b_account ON b_account.id = b.account_id AND b_account.platform = a_account.platform "
        "WHERE a.person_id = ?1 AND a.strength = 'stable')",
        survivor, absorbed);
  }
  if (rule_id == kR1OwnerMailboxes && !owner_survivor) {
    return connection.query_bool(
        "SELECT EXISTS(SELECT 1 FROM source_identity a JOIN source_account a_account ON a_account.id = a.account_id "
        "AND a_account.platform = 'gmail' JOIN source_identity b ON b.person_id = ?2 AND b.strength = 'scoped' "
        "AND b.is_owner = 0 AND b.external_id = a.external_id JOIN source_account b_account "
        "ON b_account.id = b.account_id AND b_account.platform = 'gmail' AND b_account.id <> a_account.id "
        "WHERE a.person_id = ?1 AND a.strength = 'scoped' AND a.is_owner = 0 "
        "AND a.external_id LIKE 'scoped:mailbox:%')",
        survivor, absorbed);
  }
  return flags.card || flags.identifier;
}

StoreStatus check_resolver_rule(Connection& connection, std::string_view rule_id, bool owner_survivor,
                                std::int64_t survivor, std::int64_t absorbed, const EvidenceFlags& flags) {
  const bool allowed = rule_id == kR2OwnerIdentity || rule_id == kR1SamePlatformId || rule_id == kR1OwnerMailboxes ||
                       (rule_id == kR11EmailName && flags.identifier) ||
                       (rule_id == kR10AddressBookCard && flags.card);
  if (!allowed) return fail(StoreErrorKind::invalid_selection);
  auto weak = has_unexcused_weak_identity(connection, absorbed, rule_id, flags);
  if (!weak) return fail(weak.error());
  if (*weak) return fail(StoreErrorKind::merge_conflict);
  auto holds = resolver_rule_holds(connection, rule_id, owner_survivor, survivor, absorbed, flags);
  if (!holds) return fail(holds.error());
  if (!*holds) return fail(StoreErrorKind::merge_conflict);
  if (rule_id != kR2OwnerIdentity) {
    auto conflict = has_conflicting_stable_identities(connection, survivor, absorbed, flags.card);
    if (!conflict) return fail(conflict.error());
    if (*conflict) return fail(StoreErrorKind::merge_conflict);
  }
  return {};
}

StoreStatus check_anchored_basis(Connection& connection, const MergeBasis& basis, const MergePerson& first,
                                 const MergePerson& second) {
  auto conflict = has_conflicting_stable_identities(connection, first.id, second.id, false);
  if (!conflict) return fail(conflict.error());
  if (*conflict) return fail(StoreErrorKind::merge_conflict);
  if (first.kind != "contact" || second.kind != "contact") {
    return fail(StoreErrorKind::owner_merge_requires_confirmation);
  }
  for (const std::int64_t person : {first.id, second.id}) {
    auto hidden = load_person_hidden_reason(connection, person);
    if (!hidden) return fail(hidden.error());
    if (*hidden) return fail(StoreErrorKind::merge_conflict);
  }
  auto anchors = validate_merge_anchors(connection, first.id, second.id, basis.anchor_a, basis.anchor_b);
  if (!anchors) return fail(anchors.error());
  return {};
}

struct OwnerAnnotations {
  std::optional<std::string> closeness;
  std::int64_t hidden = 0;
  std::int64_t rated_mask = 0;
  std::array<std::optional<std::int64_t>, 9> ratings;
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> fact_decisions;  // slot -> latest
};

StoreResult<OwnerAnnotations> load_owner_annotations(Connection& connection, std::int64_t person_id) {
  OwnerAnnotations annotations;
  {
    auto stmt = connection.cached(
        "SELECT closeness, hidden, rated_mask, r_trust, r_reliability, r_punctuality, r_helpfulness, "
        "r_ease_of_agreement, r_competence, r_influence, r_publicity, r_my_interest "
        "FROM person_owner_state WHERE person_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      annotations.closeness = stmt->column_text(0);
      annotations.hidden = stmt->column_int64(1);
      annotations.rated_mask = stmt->column_int64(2);
      for (int i = 0; i < 9; ++i) {
        if (!stmt->column_is_null(3 + i)) annotations.ratings[i] = stmt->column_int64(3 + i);
      }
    }
  }
  if (auto s = for_each_row(
          connection,
          "SELECT decision.slot_key, decision.decision, decision.value FROM owner_fact_decision decision "
          "JOIN source_identity card ON card.id = decision.card_identity_id WHERE card.person_id = ?1 "
          "ORDER BY decision.slot_key, decision.decided_at, decision.seq, card.id",
          [&](const Statement& row) {
            annotations.fact_decisions[row.column_text_or_empty(0)] = {row.column_text_or_empty(1),
                                                                       row.column_text(2)};
          },
          person_id);
      !s) {
    return fail(s.error());
  }
  return annotations;
}

StoreResult<std::vector<AnnotationConflict>> compare_annotations(Connection& connection, std::int64_t survivor,
                                                                 std::int64_t absorbed) {
  auto mine = load_owner_annotations(connection, survivor);
  if (!mine) return fail(mine.error());
  auto theirs = load_owner_annotations(connection, absorbed);
  if (!theirs) return fail(theirs.error());
  std::vector<AnnotationConflict> conflicts;
  if (mine->closeness && theirs->closeness && *mine->closeness != *theirs->closeness) {
    conflicts.push_back(AnnotationConflict::closeness);
  }
  if (mine->hidden != theirs->hidden) conflicts.push_back(AnnotationConflict::hidden);
  for (int i = 0; i < 9; ++i) {
    const std::int64_t bit = std::int64_t{1} << i;
    if ((mine->rated_mask & bit) == 0 || (theirs->rated_mask & bit) == 0) continue;
    if (mine->ratings[i] != theirs->ratings[i]) {
      conflicts.push_back(static_cast<AnnotationConflict>(static_cast<int>(AnnotationConflict::rating_trust) + i));
    }
  }
  for (const auto& [slot, decision] : mine->fact_decisions) {
    auto it = theirs->fact_decisions.find(slot);
    if (it != theirs->fact_decisions.end() && it->second != decision) {
      conflicts.push_back(AnnotationConflict::fact_decision);
      break;
    }
  }
  return conflicts;
}

StoreResult<std::set<std::int64_t>> survivor_cohort_set(Connection& connection, std::int64_t survivor,
                                                        bool owner_survivor) {
  auto ids = person_identity_ids(connection, survivor);
  if (!ids || !owner_survivor) return ids;
  // The owner's identifier links were the owner's own statement, not a join.
  if (auto s = for_each_row(
          connection,
          "SELECT identity_id FROM person_identity_link WHERE person_id=?1 AND valid_to IS NULL AND actor='owner' "
          "AND rule_id=?2",
          [&](const Statement& row) { ids->erase(row.column_int64(0)); }, survivor, kOwnerIdentifierRuleId);
      !s) {
    return fail(s.error());
  }
  return ids;
}

StoreResult<std::vector<std::pair<std::int64_t, std::int64_t>>> redirects_into(Connection& connection,
                                                                               std::int64_t absorbed) {
  // UNION, not UNION ALL: a corrupt redirect cycle still ends.
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;
  if (auto s = for_each_row(
          connection,
          "WITH RECURSIVE ancestors(id) AS (SELECT from_person_id FROM person_redirect WHERE to_person_id = ?1 "
          "UNION SELECT redirect.from_person_id FROM person_redirect redirect JOIN ancestors "
          "ON redirect.to_person_id = ancestors.id) "
          "SELECT redirect.from_person_id, redirect.to_person_id FROM person_redirect redirect "
          "WHERE redirect.from_person_id IN (SELECT id FROM ancestors) ORDER BY redirect.from_person_id",
          [&](const Statement& row) { rows.emplace_back(row.column_int64(0), row.column_int64(1)); }, absorbed);
      !s) {
    return fail(s.error());
  }
  return rows;
}

struct NewLink {
  std::string method;
  std::optional<std::string> rule_id;
  double evidence_strength = 1.0;
  std::string actor;
  std::string evidence_json = "{}";
  std::int64_t cohort_managed = 0;
};

struct MoveContext {
  MergeBasisKind kind;
  std::string_view rule_id;
  std::string_view method;
  std::string evidence_json;
  std::int64_t survivor;
  std::int64_t absorbed;
  std::int64_t event_id;
  std::int64_t now;
};

StoreStatus move_identity(Connection& connection, const MoveContext& move, std::int64_t identity) {
  std::optional<NewLink> link;
  if (reads_owner_link(move.kind)) {
    auto stmt = connection.cached(
        "SELECT method,rule_id,evidence_strength,evidence_json,cohort_managed FROM person_identity_link "
        "WHERE identity_id=?1 AND valid_to IS NULL AND actor='owner'");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(identity); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      // The owner's own link decision is kept as it was.
      link = NewLink{stmt->column_text_or_empty(0), stmt->column_text(1), stmt->column_double(2), "owner",
                     stmt->column_text_or_empty(3), stmt->column_int64(4)};
    }
  }
  auto hiding = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM person_identity_link WHERE identity_id=?1 AND valid_to IS NULL AND rule_id=?2)",
      identity, kHidingCardRuleId);
  if (!hiding) return fail(hiding.error());
  if (!link && *hiding) {
    link = NewLink{std::string(move.method), std::string(kHidingCardRuleId), 1.0, "owner", "{}",
                   is_cohort_basis(move.kind) ? 1 : 0};
  }
  if (!link) {
    const bool cohort = is_cohort_basis(move.kind) || move.kind == MergeBasisKind::cohort_replay;
    link = NewLink{std::string(move.method), std::string(move.rule_id), 1.0, std::string(actor_of(move.kind)),
                   move.evidence_json, cohort ? 1 : 0};
  }
  if (auto s = connection.execute(
          "UPDATE person_identity_link SET valid_to=?1 WHERE identity_id=?2 AND person_id=?3 AND valid_to IS NULL",
          move.now, identity, move.absorbed);
      !s) {
    return s;
  }
  if (connection.changes() != 1) return fail(StoreErrorKind::schema_error);
  if (auto s = connection.execute("UPDATE source_identity SET person_id = ?1 WHERE id = ?2", move.survivor, identity);
      !s) {
    return s;
  }
  return connection.execute(
      "INSERT INTO person_identity_link(identity_id, person_id, method, rule_id, evidence_strength, actor, "
      "evidence_json, valid_from, merge_event_id, cohort_managed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?9, ?7, ?8, ?10)",
      identity, move.survivor, link->method, link->rule_id, link->evidence_strength, link->actor, move.now,
      move.event_id, link->evidence_json, link->cohort_managed);
}

std::string_view link_method_of(MergeBasisKind kind, std::string_view rule_id, const EvidenceFlags& flags) {
  if (kind == MergeBasisKind::cohort_replay) return "cohort_replay";
  if (kind != MergeBasisKind::resolver_rule) return "manual";
  if (rule_id == kR1SamePlatformId || rule_id == kR1OwnerMailboxes) return "same_platform_id";
  if (flags.card || flags.identifier) return "identifier";
  return "owner_identity";
}

}  // namespace

bool is_valid_merge_rule_id(std::string_view rule_id) {
  if (rule_id.empty() || rule_id.size() > 96) return false;
  for (const char c : rule_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

StoreResult<PersonRow> execute_person_merge(Connection& connection, std::int64_t first_person,
                                            std::int64_t second_person, const MergeBasis& basis,
                                            std::string_view rule_id, std::optional<std::int64_t> requested_survivor,
                                            const std::optional<MergeEvidence>& evidence) {
  if (auto s = check_basis_and_rule(basis, rule_id); !s) return fail(s.error());
  auto first = load_merge_person(connection, first_person);
  if (!first) return fail(first.error());
  auto second = load_merge_person(connection, second_person);
  if (!second) return fail(second.error());
  if (first->id == second->id) return fail(StoreErrorKind::merge_conflict);

  const MergePerson* survivor = &*first;
  const MergePerson* absorbed = &*second;
  if (second->kind == "owner" && first->kind != "owner") {
    std::swap(survivor, absorbed);
  } else if (first->kind != "owner" && second->stable_identity_count > first->stable_identity_count) {
    std::swap(survivor, absorbed);
  } else if (first->kind == second->kind && second->stable_identity_count == first->stable_identity_count &&
             second->id < first->id) {
    std::swap(survivor, absorbed);
  }
  if (requested_survivor) {
    if (*requested_survivor != first->id && *requested_survivor != second->id) {
      return fail(StoreErrorKind::invalid_selection);
    }
    if (survivor->id != *requested_survivor) std::swap(survivor, absorbed);
    if (absorbed->kind == "owner") return fail(StoreErrorKind::owner_merge_requires_confirmation);
  }
  const bool owner_survivor = survivor->kind == "owner";
  if (owner_survivor && basis.kind == MergeBasisKind::resolver_rule && rule_id != kR2OwnerIdentity) {
    return fail(StoreErrorKind::owner_merge_requires_confirmation);
  }
  const EvidenceFlags flags = evidence_flags(evidence);
  if (basis.kind == MergeBasisKind::resolver_rule) {
    if (auto s = check_resolver_rule(connection, rule_id, owner_survivor, survivor->id, absorbed->id, flags); !s) {
      return fail(s.error());
    }
  }
  if (basis.kind == MergeBasisKind::model_band || basis.kind == MergeBasisKind::unique_name_rule) {
    if (auto s = check_anchored_basis(connection, basis, *first, *second); !s) return fail(s.error());
  }
  std::set<IdentityPair> lifted;
  if (basis.kind == MergeBasisKind::owner_manual_merge) {
    auto removed = lift_model_undo_denials(connection, first->id, second->id);
    if (!removed) return fail(removed.error());
    lifted = std::move(*removed);
  }
  auto separated = persons_have_cannot_link(connection, survivor->id, absorbed->id);
  if (!separated) return fail(separated.error());
  if (*separated) return fail(StoreErrorKind::cannot_link_violation);
  if (basis.kind == MergeBasisKind::cohort_replay) {
    auto matches = cohort_replay_pair_matches(connection, basis.cohort_id, basis.replay_identity_a,
                                              basis.replay_identity_b, first->id, second->id);
    if (!matches) return fail(matches.error());
    if (!*matches) return fail(StoreErrorKind::merge_conflict);
  }
  std::set<std::int64_t> survivor_set;
  std::set<std::int64_t> absorbed_set;
  if (is_cohort_basis(basis.kind)) {
    auto mine = survivor_cohort_set(connection, survivor->id, owner_survivor);
    if (!mine) return fail(mine.error());
    survivor_set = std::move(*mine);
    auto theirs = person_identity_ids(connection, absorbed->id);
    if (!theirs) return fail(theirs.error());
    absorbed_set = std::move(*theirs);
  }

  // The owner's hiding goes onto a card, which moves with the identities.
  for (const std::int64_t person : {absorbed->id, survivor->id}) {
    auto hidden = load_person_hidden_reason(connection, person);
    if (!hidden) return fail(hidden.error());
    if (!*hidden) continue;
    if (auto s = carry_hidden_state_to_card(connection, person, **hidden, unix_now_secs()); !s) return fail(s.error());
  }
  auto moved_set = person_identity_ids(connection, absorbed->id);
  if (!moved_set) return fail(moved_set.error());
  if (moved_set->empty()) return fail(StoreErrorKind::schema_error);
  const std::vector<std::int64_t> moved(moved_set->begin(), moved_set->end());
  auto redirects = redirects_into(connection, absorbed->id);
  if (!redirects) return fail(redirects.error());
  for (const auto& [from, to] : *redirects) {
    if (from == survivor->id) return fail(StoreErrorKind::schema_error);
  }

  const std::int64_t now = unix_now_secs();
  const std::int64_t both[] = {first->id, second->id};
  if (auto s = invalidate_card_labeling(connection, both, LabelingInvalidationReason::merged, now); !s) {
    return fail(s.error());
  }
  auto prior = open_link_ids(connection, moved);
  if (!prior) return fail(prior.error());

  MergePayload payload;
  payload.survivor_person_id = survivor->id;
  payload.absorbed_person_id = absorbed->id;
  payload.moved_identity_ids = moved;
  payload.redirects_before = *redirects;
  payload.prior_links = std::move(*prior);
  if (basis.kind == MergeBasisKind::model_band) payload.model_anchors = IdentityPair{*basis.anchor_a, *basis.anchor_b};
  if (basis.kind == MergeBasisKind::unique_name_rule) {
    payload.rule_anchors = IdentityPair{*basis.anchor_a, *basis.anchor_b};
  }
  payload.overridden_model_denials.assign(lifted.begin(), lifted.end());
  MergePayloadExtras extras;
  extras.owner_join_kind = owner_join_kind_of(basis.kind);
  if (reads_owner_link(basis.kind)) {
    auto managed = owner_managed_identity_ids(connection, absorbed->id);
    if (!managed) return fail(managed.error());
    std::vector<std::int64_t> carried;
    for (const std::int64_t id : moved) {
      if (!managed->contains(id)) carried.push_back(id);
    }
    extras.carried_cohort_links = std::move(carried);
  }
  if (basis.kind == MergeBasisKind::resolver_rule) {
    auto conflicts = compare_annotations(connection, survivor->id, absorbed->id);
    if (!conflicts) return fail(conflicts.error());
    extras.annotation_conflicts = std::move(*conflicts);
  }
  if (auto s = connection.execute(
          "INSERT INTO merge_event(kind, actor, rule_id, survivor_person_id, payload_json, created_at) "
          "VALUES ('merge', ?1, ?2, ?3, ?4, ?5)",
          actor_of(basis.kind), rule_id, survivor->id, merge_payload_text(payload, extras), now);
      !s) {
    return fail(s.error());
  }
  const std::int64_t event_id = connection.last_insert_rowid();
  if (auto s = record_owner_join_receipt(connection, event_id); !s) return fail(s.error());
  if (is_cohort_basis(basis.kind)) {
    if (auto s = record_merge_cohort(connection, event_id, now, cohort_origin_of(basis.kind), survivor_set,
                                     absorbed_set);
        !s) {
      return fail(s.error());
    }
  }

  MoveContext move{basis.kind,   rule_id,      link_method_of(basis.kind, rule_id, flags), "{}",
                   survivor->id, absorbed->id, event_id,                                   now};
  if (evidence) move.evidence_json = nlohmann::json{{"evidenceIds", evidence->ids}}.dump();
  for (const std::int64_t identity : moved) {
    if (auto s = move_identity(connection, move, identity); !s) return fail(s.error());
  }
  const std::int64_t pair[] = {survivor->id, absorbed->id};
  if (auto s = retarget_profile_feedback(connection, pair); !s) return fail(s.error());
  for (const std::int64_t person : pair) {
    if (auto s = reset_person_after_identity_move(connection, person); !s) return fail(s.error());
  }
  if (auto s = connection.execute(
          "UPDATE person SET status = 'merged', merged_into = ?1, updated_at = ?3 WHERE id = ?2 AND status = 'active'",
          survivor->id, absorbed->id, now);
      !s) {
    return fail(s.error());
  }
  if (auto s = connection.execute("UPDATE person SET updated_at = ?2 WHERE id = ?1", survivor->id, now); !s) {
    return fail(s.error());
  }
  for (const auto& [from, to] : *redirects) {
    if (auto s = connection.execute("UPDATE person_redirect SET to_person_id = ?1 WHERE from_person_id = ?2",
                                    survivor->id, from);
        !s) {
      return fail(s.error());
    }
    if (auto s = connection.execute("UPDATE person SET merged_into = ?1 WHERE id = ?2 AND status = 'merged'",
                                    survivor->id, from);
        !s) {
      return fail(s.error());
    }
  }
  if (auto s = connection.execute(
          "INSERT INTO person_redirect(from_person_id, to_person_id, created_at) VALUES (?1, ?2, ?3)", absorbed->id,
          survivor->id, now);
      !s) {
    return fail(s.error());
  }
  if (auto s = connection.execute(
          "UPDATE merge_candidate SET state = 'superseded', decided_at = ?1 WHERE state = 'pending' "
          "AND (person_a IN (?2, ?3) OR person_b IN (?2, ?3))",
          now, survivor->id, absorbed->id);
      !s) {
    return fail(s.error());
  }
  return PersonRow{survivor->id, survivor->public_id, survivor->kind};
}

}  // namespace velk::graph
