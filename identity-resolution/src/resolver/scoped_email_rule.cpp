#include "identity-resolution/src/resolver/scoped_email_rule.h"

#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace velk::identity {

namespace {

// An address shared by more accounts than this is too common to prove anything.
constexpr std::size_t kMaxScopedEmailAccounts = 50;
constexpr std::uint16_t kScopedEmailReviewRank = 8000;

using RootGroups = std::map<std::uint32_t, std::vector<std::uint32_t>>;  // root -> observation positions

// The component's observation that speaks for it: among those that have not
// ended, the most recent (an unknown time counts as earliest), then the
// lowest id.
std::optional<std::uint32_t> latest_current_observation(const IdentitySnapshot& sorted,
                                                         const std::vector<std::uint32_t>& observations) {
  std::optional<std::uint32_t> best;
  for (std::uint32_t o : observations) {
    const auto& candidate = sorted.observations[o];
    if (observation_has_ended(candidate, sorted.now)) continue;
    if (!best) {
      best = o;
      continue;
    }
    const auto& current = sorted.observations[*best];
    // Later time first; then the lower id.
    const auto later = std::tuple(candidate.observed_at.has_value(), candidate.observed_at.value_or(0));
    const auto held = std::tuple(current.observed_at.has_value(), current.observed_at.value_or(0));
    if (later > held || (later == held && candidate.id < current.id)) best = o;
  }
  return best;
}

}  // namespace

void propose_scoped_email_candidates(const IdentitySnapshot& sorted, const CandidateContext& context,
                                     const GenericIdentifiers& generic, CandidateRecorder& recorder,
                                     ResolutionCounters& counters) {
  const std::set<SidePair> already_proposed = recorder.proposed_side_pairs();
  const auto& by_identifier = context.index.observations_by_identifier;

  for (std::uint32_t p = 0; p < sorted.identifiers.size() && p < by_identifier.size(); ++p) {
    const auto& identifier = sorted.identifiers[p];
    if (identifier.kind != IdentifierKind::email || generic.generic_at(sorted, p)) continue;

    std::set<CandidateIdentityKey> accounts;
    RootGroups mailboxes;  // Google mail scoped mailbox identities
    RootGroups others;     // identities of other sources
    for (std::uint32_t o : by_identifier[p]) {
      const auto& observation = sorted.observations[o];
      auto found = context.index.identity_position.find(observation.identity_id);
      if (found == context.index.identity_position.end() || found->second >= context.root.size()) continue;
      const auto& identity = sorted.identities[found->second];
      accounts.insert(candidate_identity_key(identity));
      if (is_scoped_mailbox(identity)) {
        mailboxes[context.root[found->second]].push_back(o);
      } else if (identity.platform != "gmail") {
        others[context.root[found->second]].push_back(o);
      }
    }
    if (accounts.size() > kMaxScopedEmailAccounts || mailboxes.empty() || others.empty()) continue;

    for (const auto& [mailbox_root, mailbox_observations] : mailboxes) {
      for (const auto& [other_root, other_observations] : others) {
        if (mailbox_root == other_root) continue;
        auto side_a = latest_current_observation(sorted, mailbox_observations);
        auto side_b = latest_current_observation(sorted, other_observations);
        if (!side_a || !side_b) continue;
        const auto& observation_a = sorted.observations[*side_a];
        const auto& observation_b = sorted.observations[*side_b];
        const std::uint32_t identity_a = context.index.identity_position.at(observation_a.identity_id);
        const std::uint32_t identity_b = context.index.identity_position.at(observation_b.identity_id);
        if (context.assigned_to_owner(identity_a) || context.assigned_to_owner(identity_b)) continue;
        if (already_proposed.contains(make_side_pair(context.side[identity_a], context.side[identity_b]))) continue;
        count_proposed(counters, RuleId::scoped_email_v1);
        recorder.record(identity_a, identity_b, RuleId::scoped_email_v1, kScopedEmailReviewRank,
                        {ReasonCode::shared_identifier}, {identifier.id, observation_a.id, observation_b.id});
      }
    }
  }
}

}  // namespace velk::identity
