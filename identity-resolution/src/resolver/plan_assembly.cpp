#include "identity-resolution/src/resolver/plan_assembly.h"

#include "identity-resolution/src/resolver/candidate_recorder.h"
#include "identity-resolution/src/resolver/generic_identifiers.h"
#include "identity-resolution/src/resolver/name_pass.h"
#include "identity-resolution/src/resolver/scoped_email_rule.h"
#include "identity-resolution/src/resolver/shared_identifier_rules.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>

namespace velk::identity {
namespace {

constexpr std::uint16_t kRefusedProposalRank = 10000;

bool is_system_link_of(const SnapshotCurrentLink& link, RuleId rule) {
  return link.actor == LinkActor::system && link.rule_id && *link.rule_id == rule_id_text(rule);
}

PersonAssignment to_assignment(const PersonRef& ref) {
  return ref.kind == PersonRef::Kind::person ? PersonAssignment{PersonAssignment::Kind::keep_person, ref.id}
                                             : PersonAssignment{PersonAssignment::Kind::create_person, ref.id};
}

void record_ladder_candidates(const LadderState& state, CandidateRecorder& recorder) {
  for (const auto& card : state.card_candidates) {
    recorder.record(card.card_identity, card.other_identity, RuleId::address_book_card_v1, card.review_rank,
                    card.reasons, card.evidence_ids);
  }
  for (const auto& refused : state.refused) {
    std::vector<ReasonCode> reasons{ReasonCode::auto_blocked_by_conflict};
    if (refused.reason == UnionVerdict::refused_owner) reasons.push_back(ReasonCode::is_this_you);
    if (refused.reason == UnionVerdict::refused_account_keys) {
      reasons.push_back(ReasonCode::same_platform_distinct_accounts);
    }
    recorder.record(refused.a, refused.b, refused.rule, kRefusedProposalRank, std::move(reasons), {});
  }
}

void run_candidate_rules(LadderState& state, CandidateRecorder& recorder, const CandidateContext& context,
                         unsigned worker_count, ResolutionPlan& plan) {
  const auto& sorted = state.snap();
  auto& counters = state.counters;
  record_ladder_candidates(state, recorder);
  SharedIdentifierPassResult shared = run_shared_identifier_pass(sorted, context, recorder, counters);
  plan.frequency_generic_updates = std::move(shared.frequency_generic_updates);
  propose_scoped_email_candidates(sorted, context, shared.generic, recorder, counters);
  propose_national_number_pairs(sorted, context, shared.generic, recorder, counters);
  propose_card_listed_telegram_candidates(sorted, context, shared.generic, recorder, counters);
  propose_telegram_handle_candidates(sorted, context, shared.generic, recorder, counters);
  const NamePairedSet paired = pair_name_groups(sorted, context, worker_count, recorder, counters);
  propose_translit_name_candidates(sorted, context, worker_count, paired, recorder, counters);
}

bool same_content(const MergeCandidate& a, const MergeCandidate& b) {
  return a.review_rank == b.review_rank && a.reasons == b.reasons && a.evidence_ids == b.evidence_ids;
}

void report_candidates(const LadderState& state, std::vector<MergeCandidate> produced,
                       const std::optional<CandidateCursor>& cursor, ResolutionPlan& plan,
                       ResolutionCounters& counters) {
  const auto& existing = state.snap().existing_candidates;
  std::map<CandidateKey, const MergeCandidate*> pending;
  for (const auto& candidate : existing.pending) pending.emplace(candidate.key, &candidate);
  const std::set<CandidateKey> rejected(existing.rejected.begin(), existing.rejected.end());

  std::set<CandidateKey> still_produced;
  for (auto& candidate : produced) {
    if (auto it = pending.find(candidate.key); it != pending.end()) {
      still_produced.insert(candidate.key);
      if (!same_content(candidate, *it->second)) plan.changed_candidates.push_back(std::move(candidate));
      continue;
    }
    if (rejected.contains(candidate.key)) continue;
    saturating_add(counters.rules[candidate.key.rule_id].candidates);
    plan.candidates.push_back(std::move(candidate));
  }
  for (const auto& [key, candidate] : pending) {
    if (!still_produced.contains(key)) plan.stale_candidates.push_back(key);
  }

  std::stable_sort(plan.candidates.begin(), plan.candidates.end(), candidate_before);
  std::stable_sort(plan.changed_candidates.begin(), plan.changed_candidates.end(), candidate_before);

  // Counted before the cursor: only the list itself is paged.
  plan.candidate_counts.new_candidates = plan.candidates.size();
  std::map<std::tuple<CandidateSide, CandidateSide, std::int64_t, std::int64_t>, std::uint16_t> highest;
  for (const auto& c : plan.candidates) {
    auto [it, inserted] =
        highest.emplace(std::make_tuple(c.key.side_a, c.key.side_b, c.key.anchor_a, c.key.anchor_b), c.review_rank);
    if (!inserted) it->second = std::max(it->second, c.review_rank);
  }
  for (const auto& [group, rank] : highest) {
    saturating_add(rank >= 8000 ? plan.candidate_counts.groups_at_least_8000 : plan.candidate_counts.groups_below_8000);
  }

  if (cursor) {
    std::erase_if(plan.candidates,
                  [&](const MergeCandidate& c) { return !candidate_after_cursor(c, *cursor); });
  }
}

}  // namespace

std::vector<std::int64_t> component_clusters(const LadderState& state) {
  const auto& components = state.component_list;
  std::map<std::int64_t, std::vector<std::size_t>> by_person;
  for (std::size_t c = 0; c < components.size(); ++c) {
    for (std::int64_t person : components[c].earlier_person_ids) by_person[person].push_back(c);
  }
  std::vector<std::int64_t> cluster(components.size(), 0);
  std::vector<std::uint8_t> seen(components.size(), 0);
  for (std::size_t start = 0; start < components.size(); ++start) {
    if (seen[start] != 0) continue;
    std::vector<std::size_t> members;
    std::deque<std::size_t> queue{start};
    seen[start] = 1;
    while (!queue.empty()) {
      const std::size_t c = queue.front();
      queue.pop_front();
      members.push_back(c);
      for (std::int64_t person : components[c].earlier_person_ids) {
        for (std::size_t other : by_person[person]) {
          if (seen[other] == 0) {
            seen[other] = 1;
            queue.push_back(other);
          }
        }
      }
    }
    std::int64_t value = state.identity(components[members.front()].members.front()).id;
    for (std::size_t c : members) value = std::min(value, state.identity(components[c].members.front()).id);
    for (std::size_t c : members) cluster[c] = value;
  }
  return cluster;
}

std::vector<std::vector<PlannedLink>> component_links(const LadderState& state) {
  std::vector<std::vector<PlannedLink>> links(state.component_list.size());
  const auto& cohorts = state.snap().owner_cohorts;
  for (const auto& record : state.replay_links) {
    if (state.root_of[record.anchor] != state.root_of[record.member]) continue;
    links[state.component_of[record.anchor]].push_back(PlannedLink{RuleId::owner_cohort_replay_v1,
                                                                   state.identity(record.anchor).id,
                                                                   state.identity(record.member).id,
                                                                   {},
                                                                   cohorts[record.cohort].id});
  }
  for (const auto& applied : state.applied) {
    if (state.root_of[applied.anchor] != state.root_of[applied.member]) continue;
    links[state.component_of[applied.anchor]].push_back(PlannedLink{applied.rule, state.identity(applied.anchor).id,
                                                                    state.identity(applied.member).id,
                                                                    applied.evidence_ids, std::nullopt});
  }
  return links;
}

ResolutionPlan assemble_plan(LadderState& state, const std::optional<CandidateCursor>& cursor,
                             unsigned worker_count) {
  ResolutionPlan plan;
  const auto& s = state.snap();
  const auto& components = state.component_list;

  for (const auto& component : components) {
    PlanComponent out;
    for (IdentityPos m : component.members) out.identity_ids.push_back(state.identity(m).id);
    out.assignment = to_assignment(component.person);
    out.earlier_person_ids = component.earlier_person_ids;
    plan.components.push_back(std::move(out));
  }

  // Step 1: clusters of components that share an earlier person.
  const std::vector<std::int64_t> cluster = component_clusters(state);
  std::set<std::int64_t> blocked;
  std::map<std::int64_t, std::size_t> claims;
  for (std::size_t c = 0; c < components.size(); ++c) {
    for (std::int64_t person : components[c].earlier_person_ids) {
      ++claims[person];
      if (state.conflicted_persons.contains(person)) blocked.insert(cluster[c]);
    }
  }

  // Step 2: links per component.
  std::vector<std::vector<PlannedLink>> links = component_links(state);
  std::set<std::int64_t> persons_with_r10;
  std::set<std::int64_t> persons_with_r11;
  for (const auto& link : s.current_links) {
    if (is_system_link_of(link, RuleId::address_book_card_v1)) persons_with_r10.insert(link.person_id);
    if (is_system_link_of(link, RuleId::email_name_v1)) persons_with_r11.insert(link.person_id);
  }

  // Step 3: apply items.
  const auto& policy = s.policy;
  for (std::size_t c = 0; c < components.size(); ++c) {
    if (blocked.contains(cluster[c])) continue;
    const auto& component = components[c];
    std::vector<SnapshotCurrentLink> card_links;
    for (IdentityPos m : component.members) {
      if (is_system_link_of(state.link_of(m), RuleId::address_book_card_v1)) card_links.push_back(state.link_of(m));
    }
    const auto& earlier = component.earlier_person_ids;
    const auto* kept = component.person.kind == PersonRef::Kind::person ? state.person(component.person.id) : nullptr;
    const bool unchanged = kept != nullptr && kept->status == PersonStatus::active && earlier.size() == 1 &&
                           earlier.front() == kept->id;
    if (unchanged) {
      // Still written while the card rule is on and an existing card link
      // rests on evidence this run's card links of the component no longer cite.
      bool withdrawn = false;
      if (policy.r10_enabled) {
        std::set<std::int64_t> cited;
        for (const auto& link : links[c]) {
          if (link.rule_id == RuleId::address_book_card_v1) cited.insert(link.evidence_ids.begin(), link.evidence_ids.end());
        }
        for (const auto& link : card_links) {
          if (link.evidence_ids.empty() ||
              std::any_of(link.evidence_ids.begin(), link.evidence_ids.end(),
                          [&](std::int64_t id) { return !cited.contains(id); })) {
            withdrawn = true;
          }
        }
      }
      if (!withdrawn) continue;
    }
    ApplyItem item;
    item.component = c;
    item.links = std::move(links[c]);
    item.current_card_links = std::move(card_links);
    item.kept_person_inactive = kept != nullptr && kept->status == PersonStatus::merged;
    item.earlier_person_claimed_elsewhere =
        std::any_of(earlier.begin(), earlier.end(), [&](std::int64_t p) { return claims[p] > 1; });
    item.spans_several_earlier_persons = earlier.size() > 1;
    if (item.earlier_person_claimed_elsewhere) {
      auto any_of_earlier = [&](const std::set<std::int64_t>& persons) {
        return std::any_of(earlier.begin(), earlier.end(), [&](std::int64_t p) { return persons.contains(p); });
      };
      if (policy.r10_enabled && policy.r11_enabled) {
        item.marker = PlanMarker::evidence_withdrawn;
      } else if (!policy.r10_enabled && any_of_earlier(persons_with_r10)) {
        item.marker = PlanMarker::owner_undo_r10;
      } else if (!policy.r11_enabled && any_of_earlier(persons_with_r11)) {
        item.marker = PlanMarker::owner_undo_r11;
      } else {
        item.marker = PlanMarker::evidence_withdrawn;
      }
    }
    plan.apply_items.push_back(std::move(item));
  }

  // Steps 4 and 5: the candidate rules, in their order.
  const CandidateContext context = make_candidate_context(state);
  CandidateRecorder recorder(s, context);
  run_candidate_rules(state, recorder, context, worker_count, plan);

  // Step 6: the report.
  report_candidates(state, recorder.candidates(), cursor, plan, state.counters);
  plan.counters = state.counters;
  return plan;
}

}  // namespace velk::identity
