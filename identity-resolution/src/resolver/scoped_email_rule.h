#pragma once

// "R3.scoped_email.v1": a Google mail scoped mailbox identity and an identity
// of another source that share an e-mail address are proposed as one person.

#include "identity-resolution/src/resolver/candidate_recorder.h"
#include "identity-resolution/src/resolver/generic_identifiers.h"
#include "identity-resolution/src/resolver/resolution_types.h"

namespace velk::identity {

// Runs after the shared-identifier pass; never proposes a pair of person
// references that already has a candidate of any rule.
void propose_scoped_email_candidates(const IdentitySnapshot& sorted, const CandidateContext& context,
                                     const GenericIdentifiers& generic, CandidateRecorder& recorder,
                                     ResolutionCounters& counters);

}  // namespace velk::identity
