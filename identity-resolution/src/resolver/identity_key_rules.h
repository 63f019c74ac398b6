#pragma once

// Identity-key proposals: two source identities are one person when they are
// the same account seen twice, either the same stable id on one platform
// (possibly captured through two of the owner's source accounts) or the same
// Google mail mailbox seen from two of the owner's mail accounts. The rules
// only propose unions; the ladder orders and applies them.

#include "identity-resolution/src/resolver/ladder_state.h"

#include <vector>

namespace velk::identity {

// Same platform and external id among stable identities ("R1.same_platform_id.v1",
// or "R2.owner_identity.v1" when the group holds the owner's own identity,
// which then anchors it), then the owner's scoped mailboxes seen through
// several accounts ("R1.owner_mailboxes.v1").
// Unsorted: the ladder applies them in `link_proposal_less` order.
std::vector<LinkProposal> identity_key_proposals(const LadderState& state);

}  // namespace velk::identity
