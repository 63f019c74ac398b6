#pragma once

// The merge-candidate recorder: every rule that sees evidence too weak for an
// automatic merge hands its proposals here. The recorder keeps one proposal
// per pair of person references and rule, drops pairs that must never be
// proposed, and normalises reason codes and evidence ids. It also carries the
// view of the settled components that every candidate rule reads.

#include "identity-resolution/src/resolver/ladder_state.h"
#include "identity-resolution/src/resolver/resolution_types.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::identity {

// ---- Snapshot look-ups the candidate rules share ----------------------------

// Positions into the lists of one sorted snapshot.
struct CandidateIndex {
  std::unordered_map<std::int64_t, std::uint32_t> identity_position;
  std::unordered_map<std::int64_t, std::uint32_t> identifier_position;
  std::unordered_map<std::int64_t, std::uint32_t> observation_position;
  // Per identifier position: its observation positions in ascending id order.
  std::vector<std::vector<std::uint32_t>> observations_by_identifier;
  // Per identity position: the dedup keys of its address-book cards (all of
  // them, in snapshot order).
  std::vector<std::vector<std::string>> card_keys_by_identity;
};

CandidateIndex build_candidate_index(const IdentitySnapshot& sorted);

// ---- The settled components, per identity position ---------------------------

// What the candidate rules know of the components after the person choice.
// Every vector has one entry per identity position of the snapshot.
struct CandidateContext {
  CandidateIndex index;
  std::vector<std::uint32_t> root;        // the component's union-find root
  std::vector<CandidateSide> side;        // the component's person reference
  std::vector<std::int64_t> anchor;       // the component's first identity id
  std::vector<std::uint8_t> owner_flag;   // the component's owner flag
  // Component pairs the owner declared apart (smaller root first).
  std::set<std::pair<std::uint32_t, std::uint32_t>> conflicting_roots;
  // The owner person's reference, when the snapshot has an active owner.
  std::optional<CandidateSide> owner_side;

  // True when the component of the identity at `position` keeps the owner person.
  bool assigned_to_owner(std::uint32_t position) const;
};

// A context in which every identity is its own component: root = position,
// side = a new component anchored on the identity, anchor = its id, owner
// flag clear, no conflicting pairs, no owner side. Tests and callers without
// a ladder overwrite the per-identity entries.
CandidateContext make_candidate_context(const IdentitySnapshot& sorted);

// The context of a ladder whose components and persons are settled (its
// root_of, person_of, anchor_of, component_owner_flag and conflicting_roots
// filled).
CandidateContext make_candidate_context(const LadderState& state);

// ---- Identity keys ------------------------------------------------------------


// The key under which the observations of one identifier are grouped: the
// account (platform and external id) for a stable identity or a Google mail
// scoped mailbox identity, so that one account seen through two source
// accounts counts once; otherwise the identity itself.
struct CandidateIdentityKey {
  bool by_account = false;
  std::string platform;
  std::string external_id;
  std::int64_t identity_id = 0;  // only when !by_account
  auto operator<=>(const CandidateIdentityKey&) const = default;
};

CandidateIdentityKey candidate_identity_key(const SnapshotIdentity& identity);

// ---- The recorder -------------------------------------------------------------

// The six rule ids of the name rules (current and legacy), compared exactly.
bool is_name_rule_id(std::string_view rule_id);
bool is_name_rule(RuleId rule);

// The map key: the two person references (a the smaller) and the rule.
struct RecorderKey {
  CandidateSide side_a;
  CandidateSide side_b;
  RuleId rule_id = RuleId::same_platform_id_v1;
  bool operator==(const RecorderKey&) const = default;
};

// Sides first, then the rule id's text.
bool operator<(const RecorderKey& a, const RecorderKey& b);

struct CandidateProposal {
  RecorderKey key;
  std::int64_t identity_a = 0;  // the identities whose evidence produced it
  std::int64_t identity_b = 0;
  std::int64_t anchor_a = 0;    // anchors of side a's and side b's components
  std::int64_t anchor_b = 0;
  std::uint16_t review_rank = 0;
  bool name_rule = false;
  std::vector<ReasonCode> reasons;        // ascending, distinct
  std::vector<std::int64_t> evidence_ids; // ascending, distinct
  bool operator==(const CandidateProposal&) const = default;
};

// An unordered pair of person references, stored smaller first.
using SidePair = std::pair<CandidateSide, CandidateSide>;

class CandidateRecorder {
 public:
  // Holds references: the snapshot and context must outlive the recorder.
  CandidateRecorder(const IdentitySnapshot& sorted, const CandidateContext& context);

  // Records a proposal between the identities at positions i and j. Nothing
  // is recorded inside one component, between components with one person
  // reference, or between components the owner declared apart. Reason 3 is
  // added when either component holds the owner. Per key the proposal with
  // the higher rank wins; at equal rank the one with the smaller identity
  // ids (a, then b) wins; the loser is dropped whole.
  void record(std::uint32_t i, std::uint32_t j, RuleId rule, std::uint16_t review_rank,
              std::vector<ReasonCode> reasons, std::vector<std::int64_t> evidence_ids);

  const std::map<RecorderKey, CandidateProposal>& proposals() const { return proposals_; }
  std::size_t size() const { return proposals_.size(); }

  // The person-reference pairs that already have an entry (any rule).
  std::set<SidePair> proposed_side_pairs() const;

  // The recorded proposals as plan candidates, in key order.
  std::vector<MergeCandidate> candidates() const;

 private:
  const IdentitySnapshot& snapshot_;
  const CandidateContext& context_;
  std::map<RecorderKey, CandidateProposal> proposals_;
};

// The unordered pair of the two person references, smaller first.
SidePair make_side_pair(const CandidateSide& a, const CandidateSide& b);

// Adds to the proposed counter of a rule (saturating).
void count_proposed(ResolutionCounters& counters, RuleId rule, std::uint64_t amount = 1);

}  // namespace velk::identity
