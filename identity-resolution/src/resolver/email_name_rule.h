#pragma once

// The e-mail name rule: one e-mail address found on accounts of exactly two
// components, where an account on each side carries the same full name (and
// on different platforms), joins the two components ("R11.email_name.v1").
// The rule makes no candidates of its own: a pair it cannot join goes on the
// ladder's refused list with a reason, and the plan turns that into a
// candidate.
//
// Also here: the scans the plan makes over a component's existing card and
// e-mail name links.

#include "identity-resolution/src/resolver/ladder_state.h"
#include "identity-resolution/src/resolver/resolution_types.h"

#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace velk::identity {

// A pair of observers, one from each component.
using EmailNamePair = std::pair<IdentityPos, IdentityPos>;

// The pairs (one identity of the first list, one of the second) on different
// platforms whose labels have the same exact name key of at least two words;
// in the order of the first list, then the second.
std::vector<EmailNamePair> email_name_pairs(std::span<const IdentityPos> first, std::span<const IdentityPos> second,
                                            const std::vector<SnapshotIdentity>& identities);

// By the smaller identity id of each pair, then the larger.
bool pair_less(const EmailNamePair& a, const EmailNamePair& b, const std::vector<SnapshotIdentity>& identities);

// True when a member of either component is neither stable, nor a Google
// mail scoped mailbox, nor one of the address's observers: such an identity
// would be pulled into a person on evidence it never saw.
bool has_foreign_scoped_member(std::span<const IdentityPos> members_a, std::span<const IdentityPos> members_b,
                               const std::vector<SnapshotIdentity>& identities,
                               const std::set<IdentityPos>& observers);

// Runs the rule on the ladder's components when the policy enables it:
// unions with their applied links, refused records and the rule's counters,
// all in `state`. Nothing at all when disabled.
void apply_email_name_rule(LadderState& state);

// ---- Scans over existing links ---------------------------------------------

// Whether any current link of the listed identities is a system link whose
// rule id is `rule`.
bool has_current_system_link(const LadderState& state, std::span<const std::int64_t> identity_ids, RuleId rule);

// Whether any record of `rule` among `links` names one of the listed
// identities (as anchor or member).
bool has_link_record_for(const LadderState& state, std::span<const LinkProposal> links, RuleId rule,
                         std::span<const std::int64_t> identity_ids);

// Every evidence id cited by the records of `rule` among `links`.
std::set<std::int64_t> link_record_evidence_ids(std::span<const LinkProposal> links, RuleId rule);

}  // namespace velk::identity
