#include "identity-resolution/src/resolver/candidate_recorder.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace velk::identity {

namespace {

template <typename T>
void sort_unique(std::vector<T>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

CandidateIndex build_candidate_index(const IdentitySnapshot& sorted) {
  CandidateIndex index;
  index.identity_position.reserve(sorted.identities.size());
  for (std::uint32_t p = 0; p < sorted.identities.size(); ++p) {
    index.identity_position.emplace(sorted.identities[p].id, p);
  }
  index.identifier_position.reserve(sorted.identifiers.size());
  for (std::uint32_t p = 0; p < sorted.identifiers.size(); ++p) {
    index.identifier_position.emplace(sorted.identifiers[p].id, p);
  }
  index.observation_position.reserve(sorted.observations.size());
  index.observations_by_identifier.resize(sorted.identifiers.size());
  for (std::uint32_t p = 0; p < sorted.observations.size(); ++p) {
    const auto& observation = sorted.observations[p];
    index.observation_position.emplace(observation.id, p);
    auto found = index.identifier_position.find(observation.identifier_id);
    if (found != index.identifier_position.end()) {
      index.observations_by_identifier[found->second].push_back(p);
    }
  }
  // The observations arrive in id order, so each list already is; sorting
  // keeps that true for a caller that did not sort the snapshot.
  for (auto& list : index.observations_by_identifier) {
    std::stable_sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
      return sorted.observations[a].id < sorted.observations[b].id;
    });
  }
  index.card_keys_by_identity.resize(sorted.identities.size());
  for (const auto& card : sorted.address_book_cards) {
    auto found = index.identity_position.find(card.identity_id);
    if (found != index.identity_position.end()) {
      index.card_keys_by_identity[found->second].push_back(card.dedup_key);
    }
  }
  return index;
}

bool CandidateContext::assigned_to_owner(std::uint32_t position) const {
  return owner_side.has_value() && position < side.size() && side[position] == *owner_side;
}

CandidateContext make_candidate_context(const IdentitySnapshot& sorted) {
  CandidateContext context;
  context.index = build_candidate_index(sorted);
  const std::size_t n = sorted.identities.size();
  context.root.resize(n);
  context.side.resize(n);
  context.anchor.resize(n);
  context.owner_flag.assign(n, 0);
  for (std::uint32_t p = 0; p < n; ++p) {
    context.root[p] = p;
    context.side[p] = CandidateSide{CandidateSide::Kind::new_component, sorted.identities[p].id};
    context.anchor[p] = sorted.identities[p].id;
  }
  return context;
}

CandidateContext make_candidate_context(const LadderState& state) {
  CandidateContext context;
  context.index = build_candidate_index(state.snap());
  context.root = state.root_of;
  context.side = state.person_of;
  context.anchor = state.anchor_of;
  context.owner_flag = state.component_owner_flag;
  context.conflicting_roots = state.conflicting_roots;
  context.owner_side = state.owner_person_ref();
  return context;
}

CandidateIdentityKey candidate_identity_key(const SnapshotIdentity& identity) {
  if (identity.strength == IdentityStrength::stable || is_scoped_mailbox(identity)) {
    return CandidateIdentityKey{true, identity.platform, identity.external_id, 0};
  }
  return CandidateIdentityKey{false, {}, {}, identity.id};
}

bool is_name_rule_id(std::string_view rule_id) {
  static constexpr std::array<std::string_view, 6> kNameRules = {
      "R5.address_book_name.v1", "R5.address_book_name.v2", "R8.name_only.v1",
      "R8.name_only.v2",         "R9.name_translit.v1",     "R9.name_translit.v2"};
  return std::find(kNameRules.begin(), kNameRules.end(), rule_id) != kNameRules.end();
}

bool is_name_rule(RuleId rule) { return is_name_rule_id(rule_id_text(rule)); }

bool operator<(const RecorderKey& a, const RecorderKey& b) {
  return std::tuple(a.side_a, a.side_b, rule_id_text(a.rule_id)) <
         std::tuple(b.side_a, b.side_b, rule_id_text(b.rule_id));
}

SidePair make_side_pair(const CandidateSide& a, const CandidateSide& b) {
  return b < a ? SidePair{b, a} : SidePair{a, b};
}

void count_proposed(ResolutionCounters& counters, RuleId rule, std::uint64_t amount) {
  saturating_add(counters.rules[rule].proposed, amount);
}

CandidateRecorder::CandidateRecorder(const IdentitySnapshot& sorted, const CandidateContext& context)
    : snapshot_(sorted), context_(context) {}

void CandidateRecorder::record(std::uint32_t i, std::uint32_t j, RuleId rule, std::uint16_t review_rank,
                               std::vector<ReasonCode> reasons, std::vector<std::int64_t> evidence_ids) {
  const std::size_t n = snapshot_.identities.size();
  if (i >= n || j >= n || context_.root.size() < n || context_.side.size() < n) return;
  const std::uint32_t root_i = context_.root[i];
  const std::uint32_t root_j = context_.root[j];
  if (root_i == root_j || context_.side[i] == context_.side[j]) return;
  if (context_.conflicting_roots.contains(std::minmax(root_i, root_j))) return;

  const auto flag = [&](std::uint32_t p) { return p < context_.owner_flag.size() && context_.owner_flag[p] != 0; };
  if (flag(i) || flag(j)) reasons.push_back(ReasonCode::is_this_you);
  sort_unique(reasons);
  sort_unique(evidence_ids);

  const bool i_first = !(context_.side[j] < context_.side[i]);
  const std::uint32_t a = i_first ? i : j;
  const std::uint32_t b = i_first ? j : i;
  const auto anchor = [&](std::uint32_t p) {
    return p < context_.anchor.size() ? context_.anchor[p] : snapshot_.identities[p].id;
  };

  CandidateProposal proposal;
  proposal.key = RecorderKey{context_.side[a], context_.side[b], rule};
  proposal.identity_a = snapshot_.identities[a].id;
  proposal.identity_b = snapshot_.identities[b].id;
  proposal.anchor_a = anchor(a);
  proposal.anchor_b = anchor(b);
  proposal.review_rank = std::min(review_rank, kMaxReviewRank);
  proposal.name_rule = is_name_rule(rule);
  proposal.reasons = std::move(reasons);
  proposal.evidence_ids = std::move(evidence_ids);

  auto [slot, inserted] = proposals_.try_emplace(proposal.key, proposal);
  if (inserted) return;
  CandidateProposal& stored = slot->second;
  const bool better =
      proposal.review_rank > stored.review_rank ||
      (proposal.review_rank == stored.review_rank &&
       std::pair(proposal.identity_a, proposal.identity_b) < std::pair(stored.identity_a, stored.identity_b));
  if (better) stored = std::move(proposal);
}

std::set<SidePair> CandidateRecorder::proposed_side_pairs() const {
  std::set<SidePair> pairs;
  for (const auto& [key, proposal] : proposals_) pairs.insert(make_side_pair(key.side_a, key.side_b));
  return pairs;
}

std::vector<MergeCandidate> CandidateRecorder::candidates() const {
  std::vector<MergeCandidate> out;
  out.reserve(proposals_.size());
  for (const auto& [key, proposal] : proposals_) {
    MergeCandidate candidate;
    candidate.key = CandidateKey{key.side_a, key.side_b, proposal.anchor_a, proposal.anchor_b, key.rule_id};
    candidate.review_rank = proposal.review_rank;
    candidate.reasons = proposal.reasons;
    candidate.evidence_ids = proposal.evidence_ids;
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace velk::identity
