#pragma once

// The working state of one resolver run: index maps over the sorted snapshot,
// the owner flags, the union-find of identity components with the data that
// decides whether two components may be joined, and the lists the rules fill
// (applied unions, refused proposals, cohort-replay link records, card-rule
// candidates). Nothing here outlives the run.
//
// Identities are addressed by their position in the sorted snapshot's
// identity list (0..n-1), which is also ascending identity id order.

#include "identity-resolution/src/resolver/resolution_types.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velk::identity {

using IdentityPos = std::uint32_t;

// ---- Fixed texts and small predicates --------------------------------------

inline constexpr std::string_view kScopedMailboxPrefix = "scoped:mailbox:";
inline constexpr std::string_view kHidingCardRule = "owner.hiding_card.v1";

// Platform "gmail", strength scoped, external id starting with
// "scoped:mailbox:" (the bare prefix counts).
bool is_scoped_mailbox(const SnapshotIdentity& identity);

// An observation has ended when its valid_to is set and lies before `now`.
bool observation_has_ended(const SnapshotObservation& observation, std::int64_t now);

// ---- Union verdict ---------------------------------------------------------

enum class UnionVerdict : std::uint8_t {
  refused_blocked = 0,        // a sealed component, or a cannot-link pair between the two
  refused_owner = 1,          // a rule other than R2 would join an owner component
  refused_account_keys = 2,   // two distinct stable accounts of one platform
  refused_owner_mailbox = 3,  // the owner-mailbox rule would join a non-mailbox identity
  no_objection = 255,
};

// One entry of a component's account keys: a platform and its sorted,
// duplicate-free keys. A component keeps its entries sorted by platform.
struct AccountKeyEntry {
  std::string platform;
  std::vector<std::string> keys;
  bool operator==(const AccountKeyEntry&) const = default;
};

// Union-find over identity positions, enriched with the per-component data
// the verdict reads. Entries are meaningful at a component's root.
struct ComponentStore {
  std::vector<IdentityPos> parent;
  std::vector<std::vector<IdentityPos>> members;       // in join order; empty once absorbed
  std::vector<std::vector<AccountKeyEntry>> account_keys;
  std::vector<std::uint8_t> owner_flag;
  std::vector<std::set<std::string>> card_keys;
  std::unordered_set<IdentityPos> sealed;               // roots never joined again

  ComponentStore() = default;
  explicit ComponentStore(std::size_t identity_count);
  std::size_t size() const { return parent.size(); }
};

// Both directions of every cannot-link pair.
using CannotLinkMap = std::unordered_map<IdentityPos, std::vector<IdentityPos>>;

// Root of the identity's component; every index visited is re-pointed at the
// root. An index outside the store is its own root.
IdentityPos find_component(ComponentStore& store, IdentityPos identity);

// Root without changing the store (for readers that must not mutate it).
IdentityPos find_component_readonly(const ComponentStore& store, IdentityPos identity);

UnionVerdict union_verdict(ComponentStore& store, IdentityPos a, IdentityPos b, RuleId rule,
                           const CannotLinkMap& cannot_link);

// The extra check of "R1.owner_mailboxes.v1", applied to the verdict of
// `union_verdict`: both components may hold only stable identities and
// Google mail scoped mailboxes.
UnionVerdict owner_mailbox_verdict(UnionVerdict verdict, RuleId rule, IdentityPos a, IdentityPos b,
                                   ComponentStore& store, const std::vector<SnapshotIdentity>& identities);

// Joins the two components: the larger survives (on equal sizes the smaller
// root index); members, account keys, owner flag and card keys are merged.
void union_components(ComponentStore& store, IdentityPos a, IdentityPos b);

// The owner identity when one is given, else the least member by (platform,
// account external id, external id) as bytes, earlier member on a tie.
std::optional<IdentityPos> choose_anchor_identity(std::optional<IdentityPos> owner_identity,
                                                  const std::vector<IdentityPos>& group,
                                                  const std::vector<SnapshotIdentity>& identities);

// ---- Proposals and records -------------------------------------------------

// A union a rule asks for: anchor and member identity and the evidence ids the
// rule cites. Also the form of an applied union (the applied list).
struct LinkProposal {
  RuleId rule = RuleId::same_platform_id_v1;
  IdentityPos anchor = 0;
  IdentityPos member = 0;
  std::vector<std::int64_t> evidence_ids;
  bool operator==(const LinkProposal&) const = default;
};

// Order of applying queued identity-key proposals: "R2.owner_identity.v1"
// first, then by the anchor's and then the member's (platform, account
// external id, external id) as bytes. Use with a stable sort.
bool link_proposal_less(const LinkProposal& a, const LinkProposal& b,
                        const std::vector<SnapshotIdentity>& identities);

// Order of finished components (member lists in ascending position):
// components holding an owner-bound identity first, then by the identity id
// of the first member.
bool component_less(const std::vector<IdentityPos>& a, const std::vector<IdentityPos>& b,
                    const std::vector<SnapshotIdentity>& identities, const std::vector<std::uint8_t>& owner_bound);

// A proposal the verdict refused with a reason (1, 2 or 3); it becomes a
// review candidate of its own rule.
struct RefusedProposal {
  RuleId rule = RuleId::same_platform_id_v1;
  IdentityPos a = 0;
  IdentityPos b = 0;
  UnionVerdict reason = UnionVerdict::refused_owner;
  bool operator==(const RefusedProposal&) const = default;
};

// A link the owner-cohort replay made.
struct ReplayLinkRecord {
  IdentityPos anchor = 0;
  IdentityPos member = 0;
  std::size_t cohort = 0;  // index into snapshot.owner_cohorts
  bool operator==(const ReplayLinkRecord&) const = default;
};

// A doubtful address-book card pairing, recorded under
// "R10.address_book_card.v1" with its own review rank.
struct CardRuleCandidate {
  std::vector<ReasonCode> reasons;
  std::vector<std::int64_t> evidence_ids;
  IdentityPos card_identity = 0;
  IdentityPos other_identity = 0;
  std::uint16_t review_rank = 9500;
  bool operator==(const CardRuleCandidate&) const = default;
};

// ---- Components after the ladder -------------------------------------------

// A person reference: keep an existing person (kind person, its id) or create
// a new person anchored on an identity (kind new_component, that identity's
// id). References order by kind first, then by id.
using PersonRef = CandidateSide;

struct LadderComponent {
  std::vector<IdentityPos> members;             // ascending position
  IdentityPos root = 0;
  PersonRef person;
  std::vector<std::int64_t> earlier_person_ids;  // ascending
};

// ---- The run's state -------------------------------------------------------

struct LadderState {
  // The sorted, checked snapshot; owned by the caller and read-only.
  const IdentitySnapshot* snapshot = nullptr;
  const IdentitySnapshot& snap() const { return *snapshot; }
  const SnapshotIdentity& identity(IdentityPos pos) const { return snapshot->identities[pos]; }
  std::size_t identity_count() const { return snapshot->identities.size(); }

  // Row id to list position.
  std::unordered_map<std::int64_t, IdentityPos> identity_index;
  std::unordered_map<std::int64_t, std::size_t> person_index;
  std::unordered_map<std::int64_t, std::size_t> identifier_index;
  std::unordered_map<std::int64_t, std::size_t> observation_index;
  // Per identity position: index of its current link in snapshot.current_links.
  std::vector<std::size_t> current_link;
  // Per identifier position / identity position: observation positions in
  // ascending observation id.
  std::vector<std::vector<std::size_t>> observations_by_identifier;
  std::vector<std::vector<std::size_t>> observations_by_identity;

  // The one active owner person, if any.
  std::optional<std::int64_t> owner_person_id;

  // Per identity position.
  std::vector<std::uint8_t> owner_bound;
  std::vector<std::uint8_t> exempt;

  ComponentStore components;
  CannotLinkMap cannot_link;
  std::set<IdentityPos> cohort_members;

  std::vector<ReplayLinkRecord> replay_links;
  std::vector<LinkProposal> applied;
  std::vector<RefusedProposal> refused;
  std::vector<CardRuleCandidate> card_candidates;
  ResolutionCounters counters;

  // Filled by stages 13 to 15 (no unions happen after them).
  std::vector<LadderComponent> component_list;              // component order
  std::set<std::pair<IdentityPos, IdentityPos>> conflicting_roots;  // smaller root first
  std::vector<IdentityPos> root_of;          // per identity position
  std::vector<std::size_t> component_of;     // per identity position: index into component_list
  std::vector<PersonRef> person_of;          // per identity position: its component's person
  std::vector<std::int64_t> anchor_of;       // per identity position: first member's identity id
  std::vector<std::uint8_t> component_owner_flag;  // per identity position: owner_flag at its root
  std::set<std::int64_t> conflicted_persons;  // persons of identities in sealed components

  RuleCounters& rule_counters(RuleId rule) { return counters.rules[rule]; }

  // Lookups by row id (nothing for an unknown id).
  std::optional<IdentityPos> identity_pos(std::int64_t identity_id) const;
  const SnapshotPerson* person(std::int64_t person_id) const;
  const SnapshotIdentifier* identifier(std::int64_t identifier_id) const;
  const SnapshotObservation* observation(std::int64_t observation_id) const;
  const SnapshotCurrentLink& link_of(IdentityPos pos) const { return snapshot->current_links[current_link[pos]]; }

  // The owner person's reference, when there is an owner person.
  std::optional<PersonRef> owner_person_ref() const;
};

// Builds the index maps, the owner person, `owner_bound`, `exempt`, the
// cannot-link map and a store of single-identity components with their
// account keys and card keys. The snapshot must be sorted and checked.
LadderState make_ladder_state(const IdentitySnapshot& sorted);

// The full verdict of a proposed union: `union_verdict` followed by the
// owner-mailbox check. Counting is left to the caller (each rule counts its
// own way).
UnionVerdict checked_verdict(LadderState& state, IdentityPos a, IdentityPos b, RuleId rule);

}  // namespace velk::identity
