#pragma once

// Candidate rules over shared identifiers: when identities in different
// components carry the same normalised phone number, e-mail address,
// Telegram id or username, or profile address, the owner is asked whether
// they are one person. These rules never merge.
//
// The plan assembly runs them in this order, with the scoped e-mail rule
// between the first and the second: the shared-identifier pass (which also
// decides which identifiers are generic by frequency), the national-number
// pair pass, the card-listed Telegram pass and the Telegram handle pass.

#include "identity-resolution/src/resolver/candidate_recorder.h"
#include "identity-resolution/src/resolver/generic_identifiers.h"
#include "identity-resolution/src/resolver/resolution_types.h"

#include <vector>

namespace velk::identity {

struct SharedIdentifierPassResult {
  GenericIdentifiers generic;
  // (identifier id, new flag) for every identifier whose stored
  // frequency_generic must change; sorted by identifier id.
  std::vector<FrequencyGenericUpdate> frequency_generic_updates;
};

// Identifiers shared by more identity keys than this are not paired.
inline constexpr std::size_t kMaxSharedIdentityKeys = 50;

// "R3.strong_identifier.v1", "R3.phone.v1" and "R3.phone_nsn.v1" over each
// identifier shared by identities of different components; also finds the
// identifiers generic by frequency.
SharedIdentifierPassResult run_shared_identifier_pass(const IdentitySnapshot& sorted,
                                                      const CandidateContext& context,
                                                      CandidateRecorder& recorder,
                                                      ResolutionCounters& counters);

// "R3.phone_nsn.v1" between two different phone identifiers with one
// national number, one of them stored unparsed.
void propose_national_number_pairs(const IdentitySnapshot& sorted, const CandidateContext& context,
                                   const GenericIdentifiers& generic, CandidateRecorder& recorder,
                                   ResolutionCounters& counters);

// "R3.address_book_telegram_user.v1" and "R4.username_live.v2" between a
// Telegram id or username listed on an address-book card and the Telegram
// identities that carry it.
void propose_card_listed_telegram_candidates(const IdentitySnapshot& sorted, const CandidateContext& context,
                                             const GenericIdentifiers& generic, CandidateRecorder& recorder,
                                             ResolutionCounters& counters);

// "R4.username_live.v2" between a Telegram username handle identity and an
// identity that carried the username live near the time the handle was seen.
void propose_telegram_handle_candidates(const IdentitySnapshot& sorted, const CandidateContext& context,
                                        const GenericIdentifiers& generic, CandidateRecorder& recorder,
                                        ResolutionCounters& counters);

// True when both identities have a label and the labels have the same
// exact name key.
bool labels_agree(const SnapshotIdentity& a, const SnapshotIdentity& b);

// True for the canonical text of a Telegram user id: decimal digits of a
// non-zero 64-bit number, no sign, no leading zeros.
bool is_canonical_telegram_user_id(std::string_view text);

}  // namespace velk::identity
