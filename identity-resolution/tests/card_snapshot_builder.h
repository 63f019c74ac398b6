#pragma once

// A small builder of consistent resolver snapshots for the card and e-mail
// name rule tests, and the ladder state over it. Every identity gets its own
// contact person (id = identity id + 1000) with one current system link,
// unless a person is named.

#include "identity-resolution/src/resolver/ladder_state.h"
#include "identity-resolution/src/resolver/snapshot_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velk::identity::card_testing {

inline constexpr std::int64_t kPersonOffset = 1000;

class SnapshotBuilder {
 public:
  SnapshotBuilder() {
    s_.now = 10'000;
    s_.revision = 1;
    s_.policy.r10_enabled = true;
    s_.policy.r11_enabled = true;
  }

  SnapshotBuilder& identity(std::int64_t id, std::string platform, std::string external_id,
                            IdentityStrength strength = IdentityStrength::stable,
                            std::optional<std::string> label = std::nullopt,
                            std::optional<std::int64_t> person = std::nullopt) {
    SnapshotIdentity i;
    i.id = id;
    i.person_id = person.value_or(id + kPersonOffset);
    i.platform = std::move(platform);
    i.account_id = id;
    i.account_external_id = "acct-" + std::to_string(id);
    i.external_id = std::move(external_id);
    i.strength = strength;
    i.label = std::move(label);
    add_person(i.person_id, PersonKind::contact, id);
    SnapshotCurrentLink link;
    link.id = id + 50'000;
    link.identity_id = id;
    link.person_id = i.person_id;
    link.actor = LinkActor::system;
    s_.current_links.push_back(link);
    s_.identities.push_back(std::move(i));
    return *this;
  }

  // The owner's own identity on the active owner person 1.
  SnapshotBuilder& owner_identity(std::int64_t id, std::string platform, std::string external_id) {
    SnapshotIdentity i;
    i.id = id;
    i.person_id = 1;
    i.platform = std::move(platform);
    i.account_id = id;
    i.account_external_id = "acct-" + std::to_string(id);
    i.external_id = std::move(external_id);
    i.is_owner = true;
    add_person(1, PersonKind::owner, id);
    SnapshotCurrentLink link;
    link.id = id + 50'000;
    link.identity_id = id;
    link.person_id = 1;
    link.actor = LinkActor::owner;
    s_.current_links.push_back(link);
    s_.identities.push_back(std::move(i));
    return *this;
  }

  SnapshotBuilder& phone(std::int64_t id, std::string value, std::optional<std::string> nsn_key) {
    SnapshotIdentifier identifier;
    identifier.id = id;
    identifier.kind = IdentifierKind::phone;
    identifier.value_norm = std::move(value);
    identifier.nsn_key = std::move(nsn_key);
    s_.identifiers.push_back(std::move(identifier));
    return *this;
  }

  SnapshotBuilder& email(std::int64_t id, std::string value, bool policy_generic = false) {
    SnapshotIdentifier identifier;
    identifier.id = id;
    identifier.kind = IdentifierKind::email;
    identifier.value_norm = std::move(value);
    identifier.policy_generic = policy_generic;
    s_.identifiers.push_back(std::move(identifier));
    return *this;
  }

  SnapshotBuilder& observe(std::int64_t id, std::int64_t identity_id, std::int64_t identifier_id,
                           bool hint_parsed = false, bool international = true,
                           std::optional<std::int64_t> valid_to = std::nullopt) {
    SnapshotObservation o;
    o.id = id;
    o.identity_id = identity_id;
    o.identifier_id = identifier_id;
    o.hint_parsed = hint_parsed;
    o.international = international;
    o.valid_to = valid_to;
    s_.observations.push_back(std::move(o));
    return *this;
  }

  SnapshotBuilder& card(std::int64_t card_id, std::int64_t identity_id, std::string key,
                        std::vector<std::int64_t> observation_ids,
                        std::optional<std::string> display_name = std::nullopt,
                        std::vector<std::string> organizations = {}, bool is_me = false, bool is_company = false) {
    SnapshotAddressBookCard c;
    c.card_id = card_id;
    c.revision_id = card_id;
    c.identity_id = identity_id;
    c.dedup_key = std::move(key);
    c.is_me = is_me;
    c.is_company = is_company;
    c.display_name = std::move(display_name);
    c.organizations = std::move(organizations);
    c.observation_ids = std::move(observation_ids);
    s_.address_book_cards.push_back(std::move(c));
    return *this;
  }

  SnapshotBuilder& fact(std::int64_t person_id, OwnerFactField field, std::string value) {
    s_.owner_person_facts.push_back(OwnerPersonFact{person_id, 0, field, std::move(value)});
    return *this;
  }

  SnapshotBuilder& cannot_link(std::int64_t a, std::int64_t b) {
    s_.cannot_link.push_back(CannotLinkPair{std::min(a, b), std::max(a, b)});
    return *this;
  }

  SnapshotBuilder& policy(bool r10, bool r11) {
    s_.policy.r10_enabled = r10;
    s_.policy.r11_enabled = r11;
    return *this;
  }

  IdentitySnapshot& raw() { return s_; }
  const IdentitySnapshot& snapshot() const { return s_; }

 private:
  void add_person(std::int64_t person_id, PersonKind kind, std::int64_t identity_id) {
    for (const auto& p : s_.persons) {
      if (p.id == person_id) return;
    }
    s_.persons.push_back(SnapshotPerson{person_id, kind, PersonStatus::active, identity_id});
  }

  IdentitySnapshot s_;
};

// The sorted, checked snapshot and the ladder state over it (the state keeps
// a pointer to the snapshot, so both live together).
struct LadderFixture {
  std::unique_ptr<IdentitySnapshot> snapshot;
  LadderState state;

  IdentityPos pos(std::int64_t identity_id) const { return *state.identity_pos(identity_id); }
  std::int64_t id_at(IdentityPos pos) const { return state.identity(pos).id; }
  bool joined(std::int64_t a, std::int64_t b) {
    return find_component(state.components, pos(a)) == find_component(state.components, pos(b));
  }
  void unite(std::int64_t a, std::int64_t b) { union_components(state.components, pos(a), pos(b)); }
  void seal(std::int64_t identity_id) {
    state.components.sealed.insert(find_component(state.components, pos(identity_id)));
  }
};

inline std::unique_ptr<LadderFixture> make_fixture(const SnapshotBuilder& builder) {
  auto fixture = std::make_unique<LadderFixture>();
  fixture->snapshot = std::make_unique<IdentitySnapshot>(sorted_snapshot(builder.snapshot()));
  const auto checked = check_snapshot(*fixture->snapshot);
  EXPECT_TRUE(checked.has_value()) << "fixture snapshot refused with code "
                                   << (checked ? 0 : static_cast<int>(checked.error().code));
  fixture->state = make_ladder_state(*fixture->snapshot);
  return fixture;
}

}  // namespace velk::identity::card_testing
