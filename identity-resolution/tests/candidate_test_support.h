#pragma once

// Small snapshots for the candidate-rule tests: identities, identifiers and
// observations get ascending ids in the order they are added (so positions
// are id - 1), and a context in which the test says which identities share a
// component and which person each component keeps.

#include "identity-resolution/src/resolver/candidate_recorder.h"
#include "identity-resolution/src/resolver/resolution_types.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace velk::identity::testing {

inline constexpr std::int64_t kNow = 1'700'000'000;
inline constexpr std::int64_t kDay = 86'400;
// Evidence lists mix identifier and observation ids; keeping the two ranges
// apart lets a test tell them apart.
inline constexpr std::int64_t kFirstObservationId = 101;

class SnapshotBuilder {
 public:
  SnapshotBuilder() { snapshot_.now = kNow; }

  // A fresh account per identity unless `account_id` is given.
  std::uint32_t identity(std::string platform, std::string external_id = {},
                         IdentityStrength strength = IdentityStrength::stable, std::int64_t account_id = 0) {
    SnapshotIdentity identity;
    identity.id = static_cast<std::int64_t>(snapshot_.identities.size()) + 1;
    identity.person_id = identity.id;
    identity.platform = std::move(platform);
    identity.account_id = account_id != 0 ? account_id : 1000 + identity.id;
    identity.account_external_id = "account-" + std::to_string(identity.account_id);
    identity.external_id = external_id.empty() ? "id-" + std::to_string(identity.id) : std::move(external_id);
    identity.strength = strength;
    snapshot_.identities.push_back(std::move(identity));
    return static_cast<std::uint32_t>(snapshot_.identities.size() - 1);
  }

  SnapshotIdentity& at(std::uint32_t position) { return snapshot_.identities.at(position); }

  std::int64_t identifier(IdentifierKind kind, std::string value, std::optional<std::string> nsn_key = std::nullopt,
                          bool unparsed = false) {
    SnapshotIdentifier identifier;
    identifier.id = static_cast<std::int64_t>(snapshot_.identifiers.size()) + 1;
    identifier.kind = kind;
    identifier.value_norm = std::move(value);
    identifier.nsn_key = std::move(nsn_key);
    identifier.unparsed = unparsed;
    snapshot_.identifiers.push_back(std::move(identifier));
    return snapshot_.identifiers.back().id;
  }

  SnapshotIdentifier& identifier_at(std::int64_t id) { return snapshot_.identifiers.at(id - 1); }

  std::int64_t observe(std::uint32_t identity, std::int64_t identifier_id, Provenance provenance = Provenance::live,
                       std::optional<std::int64_t> observed_at = std::nullopt,
                       std::optional<std::int64_t> valid_to = std::nullopt) {
    SnapshotObservation observation;
    observation.id = kFirstObservationId + static_cast<std::int64_t>(snapshot_.observations.size());
    observation.identity_id = snapshot_.identities.at(identity).id;
    observation.identifier_id = identifier_id;
    observation.provenance = provenance;
    observation.observed_at = observed_at;
    observation.valid_to = valid_to;
    snapshot_.observations.push_back(std::move(observation));
    return snapshot_.observations.back().id;
  }

  SnapshotObservation& observation(std::int64_t id) {
    return snapshot_.observations.at(static_cast<std::size_t>(id - kFirstObservationId));
  }

  // A person card of an address-book identity listing the given observations.
  void card(std::uint32_t identity, std::string dedup_key, std::vector<std::int64_t> observation_ids,
            bool is_me = false) {
    SnapshotAddressBookCard card;
    card.card_id = static_cast<std::int64_t>(snapshot_.address_book_cards.size()) + 1;
    card.revision_id = card.card_id;
    card.identity_id = snapshot_.identities.at(identity).id;
    card.dedup_key = std::move(dedup_key);
    card.is_me = is_me;
    card.observation_ids = std::move(observation_ids);
    snapshot_.address_book_cards.push_back(std::move(card));
  }

  IdentitySnapshot& snapshot() { return snapshot_; }

 private:
  IdentitySnapshot snapshot_;
};

// Puts the identities into one component (root: the lowest position) that
// keeps `person` when given, else a new person anchored on the first.
inline void join(CandidateContext& context, const IdentitySnapshot& snapshot, std::vector<std::uint32_t> members,
                 std::optional<std::int64_t> person = std::nullopt) {
  std::sort(members.begin(), members.end());
  const std::uint32_t root = members.front();
  const CandidateSide side = person ? CandidateSide{CandidateSide::Kind::person, *person}
                                    : CandidateSide{CandidateSide::Kind::new_component, snapshot.identities[root].id};
  for (std::uint32_t p : members) {
    context.root[p] = root;
    context.side[p] = side;
    context.anchor[p] = snapshot.identities[root].id;
  }
}

// Makes the component of `member` the owner's: it keeps `owner_person` and
// carries the owner flag.
inline void make_owner(CandidateContext& context, const IdentitySnapshot& snapshot, std::vector<std::uint32_t> members,
                       std::int64_t owner_person) {
  join(context, snapshot, members, owner_person);
  for (std::uint32_t p : members) context.owner_flag[p] = 1;
  context.owner_side = CandidateSide{CandidateSide::Kind::person, owner_person};
}

inline std::vector<MergeCandidate> of_rule(const std::vector<MergeCandidate>& all, RuleId rule) {
  std::vector<MergeCandidate> out;
  for (const auto& c : all) {
    if (c.key.rule_id == rule) out.push_back(c);
  }
  return out;
}

inline std::uint64_t proposed(const ResolutionCounters& counters, RuleId rule) {
  auto found = counters.rules.find(rule);
  return found == counters.rules.end() ? 0 : found->second.proposed;
}

}  // namespace velk::identity::testing
