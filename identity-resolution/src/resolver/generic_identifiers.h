#pragma once

// Identifiers that are generic by frequency: an identifier that several
// people in fact share (an office switchboard, a family landline, a shared
// mailbox) proves nothing about who is who. The test looks at who observes
// the identifier now: the contact keys of address-book identities and the
// stable accounts of the messaging and social platforms.

#include "identity-resolution/src/resolver/candidate_recorder.h"
#include "identity-resolution/src/resolver/resolution_types.h"

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::identity {

// Who observes one identifier: the contact keys of the observing
// address-book identities, and per platform ("twitter", "telegram",
// "whatsapp", "linkedin", "facebook") the external ids of the observing
// stable identities. Other platforms add nothing.
class ContributorMap {
 public:
  // Adds one observing identity. An address-book identity contributes each
  // of its card dedup keys, or its external id when it has no card.
  void add(std::string_view platform, std::string_view external_id, IdentityStrength strength,
           std::span<const std::string> card_keys);

  // True when more than one contact key, or more than one external id on one
  // platform, observes the identifier.
  bool ambiguous() const;

  const std::set<std::string>& contact_keys() const { return contact_keys_; }
  const std::map<std::string, std::set<std::string>>& platform_ids() const { return platform_ids_; }

 private:
  std::set<std::string> contact_keys_;
  std::map<std::string, std::set<std::string>> platform_ids_;
};

// The generic-by-frequency test of the identifier at `identifier_position`
// over its observations that have no valid_to.
bool generic_by_frequency(const IdentitySnapshot& sorted, const CandidateIndex& index,
                          std::uint32_t identifier_position);

// The identifiers the candidate rules of one run treat as generic.
struct GenericIdentifiers {
  // Per identifier position: found generic by frequency in this run.
  std::vector<std::uint8_t> by_frequency;

  bool generic_by_frequency_at(std::uint32_t identifier_position) const;
  // Generic by frequency in this run, or marked generic by policy (role
  // mailboxes, short unparsed numbers).
  bool generic_at(const IdentitySnapshot& sorted, std::uint32_t identifier_position) const;
};

}  // namespace velk::identity
