#include "identity-resolution/src/resolver/generic_identifiers.h"

#include <algorithm>
#include <array>

namespace velk::identity {

namespace {

constexpr std::array<std::string_view, 5> kAccountPlatforms = {"twitter", "telegram", "whatsapp", "linkedin",
                                                               "facebook"};

}  // namespace

void ContributorMap::add(std::string_view platform, std::string_view external_id, IdentityStrength strength,
                         std::span<const std::string> card_keys) {
  if (platform == "address_book") {
    if (card_keys.empty()) {
      contact_keys_.emplace(external_id);
    } else {
      for (const auto& key : card_keys) contact_keys_.insert(key);
    }
    return;
  }
  if (strength != IdentityStrength::stable) return;
  if (std::find(kAccountPlatforms.begin(), kAccountPlatforms.end(), platform) == kAccountPlatforms.end()) return;
  platform_ids_[std::string(platform)].emplace(external_id);
}

bool ContributorMap::ambiguous() const {
  if (contact_keys_.size() > 1) return true;
  return std::any_of(platform_ids_.begin(), platform_ids_.end(),
                     [](const auto& entry) { return entry.second.size() > 1; });
}

bool generic_by_frequency(const IdentitySnapshot& sorted, const CandidateIndex& index,
                          std::uint32_t identifier_position) {
  if (identifier_position >= index.observations_by_identifier.size()) return false;
  ContributorMap map;
  for (std::uint32_t o : index.observations_by_identifier[identifier_position]) {
    const auto& observation = sorted.observations[o];
    if (observation.valid_to.has_value()) continue;
    auto found = index.identity_position.find(observation.identity_id);
    if (found == index.identity_position.end()) continue;
    const auto& identity = sorted.identities[found->second];
    std::span<const std::string> cards;
    if (found->second < index.card_keys_by_identity.size()) cards = index.card_keys_by_identity[found->second];
    map.add(identity.platform, identity.external_id, identity.strength, cards);
    if (map.ambiguous()) return true;
  }
  return false;
}

bool GenericIdentifiers::generic_by_frequency_at(std::uint32_t identifier_position) const {
  return identifier_position < by_frequency.size() && by_frequency[identifier_position] != 0;
}

bool GenericIdentifiers::generic_at(const IdentitySnapshot& sorted, std::uint32_t identifier_position) const {
  if (generic_by_frequency_at(identifier_position)) return true;
  return identifier_position < sorted.identifiers.size() && sorted.identifiers[identifier_position].policy_generic;
}

}  // namespace velk::identity
