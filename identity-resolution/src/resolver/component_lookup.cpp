#include "identity-resolution/src/resolver/component_lookup.h"

#include "identity-resolution/src/resolver/siphash.h"

#include <algorithm>

namespace velk::identity {
namespace {

constexpr std::string_view kScopedMailboxPrefix = "scoped:mailbox:";

void sort_unique(std::vector<std::uint64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

ComponentIndexKey ComponentIndexKey::identity(std::int64_t id) {
  return {ComponentKeyTag::identity, static_cast<std::uint64_t>(id)};
}
ComponentIndexKey ComponentIndexKey::person(std::int64_t id) {
  return {ComponentKeyTag::person, static_cast<std::uint64_t>(id)};
}
ComponentIndexKey ComponentIndexKey::identifier(std::int64_t id) {
  return {ComponentKeyTag::identifier, static_cast<std::uint64_t>(id)};
}
ComponentIndexKey ComponentIndexKey::account(std::uint64_t digest) {
  return {ComponentKeyTag::account, digest};
}
ComponentIndexKey ComponentIndexKey::card_dedup_key(std::string_view dedup_key) {
  return {ComponentKeyTag::card_dedup_key, component_text_digest({dedup_key})};
}
ComponentIndexKey ComponentIndexKey::phone_nsn(std::string_view nsn_key) {
  return {ComponentKeyTag::phone_nsn, component_text_digest({nsn_key})};
}
ComponentIndexKey ComponentIndexKey::owner() { return {ComponentKeyTag::owner, 0}; }

std::size_t ComponentIndexKeyHash::operator()(const ComponentIndexKey& key) const noexcept {
  // Payloads of tags 3-5 are already digests; ids are spread by the mix.
  std::uint64_t x = key.payload ^ (static_cast<std::uint64_t>(key.tag) << 56);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

std::uint64_t component_text_digest(std::initializer_list<std::string_view> texts) {
  SipHasher13 hasher(0, 0);
  for (std::string_view text : texts) {
    hasher.update(text);
    hasher.update_byte(0xff);
  }
  return hasher.finish();
}

std::optional<std::uint64_t> account_key_digest(std::string_view platform, std::string_view external_id,
                                                IdentityStrength strength) {
  const bool scoped_mailbox = platform == "gmail" && strength == IdentityStrength::scoped &&
                              external_id.starts_with(kScopedMailboxPrefix);
  if (strength != IdentityStrength::stable && !scoped_mailbox) return std::nullopt;
  return component_text_digest({platform, external_id});
}

bool ComponentChanges::empty() const {
  return identity_ids.empty() && person_ids.empty() && identifier_ids.empty() && identities.empty() &&
         card_dedup_keys.empty() && phone_nsn_keys.empty();
}

std::vector<std::uint64_t> affected_components(const ComponentIndex& index, const ComponentChanges& changes) {
  if (changes.empty()) return {};
  if (index.stale) return all_components(index);

  std::vector<std::uint64_t> found;
  auto collect = [&](const ComponentIndexKey& key) {
    if (auto it = index.keys.find(key); it != index.keys.end()) {
      found.insert(found.end(), it->second.begin(), it->second.end());
    }
  };
  for (auto id : changes.identity_ids) collect(ComponentIndexKey::identity(id));
  for (auto id : changes.person_ids) collect(ComponentIndexKey::person(id));
  for (auto id : changes.identifier_ids) collect(ComponentIndexKey::identifier(id));
  for (const auto& identity : changes.identities) {
    collect(ComponentIndexKey::identity(identity.id));
    collect(ComponentIndexKey::person(identity.person_id));
    if (auto digest = account_key_digest(identity.platform, identity.external_id, identity.strength)) {
      collect(ComponentIndexKey::account(*digest));
    }
    if (identity.is_owner) collect(ComponentIndexKey::owner());
  }
  for (const auto& key : changes.card_dedup_keys) collect(ComponentIndexKey::card_dedup_key(key));
  for (const auto& key : changes.phone_nsn_keys) {
    if (key.size() >= kMinIndexedNsnKeyBytes) collect(ComponentIndexKey::phone_nsn(key));
  }
  sort_unique(found);
  return found;
}

std::vector<std::uint64_t> all_components(const ComponentIndex& index) {
  std::vector<std::uint64_t> ids = index.components;
  sort_unique(ids);
  return ids;
}

}  // namespace velk::identity
