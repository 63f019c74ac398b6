#pragma once

// Which cached identity components a batch of identity changes can affect.
// Between full resolver runs the identity store keeps an index from keys
// (identity, person, identifier, account, card dedup key, phone national
// number, owner) to components and re-resolves only what these keys reach.

#include "identity-resolution/src/resolver/resolution_types.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::identity {

enum class ComponentKeyTag : std::uint8_t {
  identity = 0,
  person = 1,
  identifier = 2,
  account = 3,           // digest of platform and external id
  card_dedup_key = 4,    // digest of an address-book card dedup key
  phone_nsn = 5,         // digest of a phone's national-number key
  owner = 6,             // no payload
};

struct ComponentIndexKey {
  ComponentKeyTag tag = ComponentKeyTag::identity;
  std::uint64_t payload = 0;
  bool operator==(const ComponentIndexKey&) const = default;

  static ComponentIndexKey identity(std::int64_t id);
  static ComponentIndexKey person(std::int64_t id);
  static ComponentIndexKey identifier(std::int64_t id);
  static ComponentIndexKey account(std::uint64_t digest);
  static ComponentIndexKey card_dedup_key(std::string_view dedup_key);
  static ComponentIndexKey phone_nsn(std::string_view nsn_key);
  static ComponentIndexKey owner();
};

struct ComponentIndexKeyHash {
  std::size_t operator()(const ComponentIndexKey& key) const noexcept;
};

// SipHash-1-3 under the all-zero key over the texts in order, each text's
// bytes followed by one 0xFF byte (so ("ab","c") and ("a","bc") differ).
// The index builder must use the same digest.
std::uint64_t component_text_digest(std::initializer_list<std::string_view> texts);

// The account key of an identity: only a stable identity, or a Google mail
// scoped mailbox identity (platform "gmail", strength scoped, external id
// starting with "scoped:mailbox:"), has one. `platform` is the account's.
std::optional<std::uint64_t> account_key_digest(std::string_view platform, std::string_view external_id,
                                                IdentityStrength strength);

struct ComponentIndex {
  std::vector<std::uint64_t> components;
  std::unordered_map<ComponentIndexKey, std::vector<std::uint64_t>, ComponentIndexKeyHash> keys;
  bool stale = false;  // the whole index counts as affected by any change
};

struct ChangedIdentity {
  std::int64_t id = 0;
  std::int64_t person_id = 0;
  std::string platform;
  std::string external_id;
  IdentityStrength strength = IdentityStrength::stable;
  bool is_owner = false;
};

struct ComponentChanges {
  std::vector<std::int64_t> identity_ids;
  std::vector<std::int64_t> person_ids;
  std::vector<std::int64_t> identifier_ids;
  std::vector<ChangedIdentity> identities;
  std::vector<std::string> card_dedup_keys;
  std::vector<std::string> phone_nsn_keys;

  bool empty() const;
};

// NSN keys shorter than this reach no component (too many numbers share them).
inline constexpr std::size_t kMinIndexedNsnKeyBytes = 9;

// The affected component ids, ascending and without duplicates. Looks up only
// the keys derived from the changes, unless the index is stale.
std::vector<std::uint64_t> affected_components(const ComponentIndex& index, const ComponentChanges& changes);

// All component ids of the index, ascending and without duplicates.
std::vector<std::uint64_t> all_components(const ComponentIndex& index);

}  // namespace velk::identity
