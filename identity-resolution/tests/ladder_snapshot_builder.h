#pragma once

// A small hand-built snapshot for the ladder tests: persons, identities with
// their current links, identifiers, observations, cards, cohorts and
// cannot-link pairs, with ids handed out in ascending order.

#include "identity-resolution/src/resolver/resolution_types.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::identity::ladder_testing {

class LadderSnapshot {
 public:
  IdentitySnapshot s;

  LadderSnapshot() {
    s.now = 2'000'000'000;
    s.revision = 3;
  }

  std::int64_t person(PersonStatus status = PersonStatus::active, PersonKind kind = PersonKind::contact) {
    const std::int64_t id = next_person_++;
    s.persons.push_back(SnapshotPerson{id, kind, status, std::nullopt});
    return id;
  }
  std::int64_t owner_person() { return person(PersonStatus::active, PersonKind::owner); }

  // A stable identity on `person` with a system link (no rule id) unless
  // changed through `link`.
  std::int64_t identity(std::int64_t person_id, std::string platform, std::string external_id,
                        IdentityStrength strength = IdentityStrength::stable, std::int64_t account_id = 1) {
    const std::int64_t id = next_identity_++;
    SnapshotIdentity identity;
    identity.id = id;
    identity.person_id = person_id;
    identity.platform = std::move(platform);
    identity.account_id = account_id;
    identity.account_external_id = "acc" + std::to_string(account_id);
    identity.external_id = std::move(external_id);
    identity.strength = strength;
    s.identities.push_back(std::move(identity));
    SnapshotCurrentLink link;
    link.id = next_link_++;
    link.identity_id = id;
    link.person_id = person_id;
    s.current_links.push_back(link);
    for (auto& p : s.persons) {
      if (p.id == person_id && !p.oldest_link_identity_id) p.oldest_link_identity_id = id;
    }
    return id;
  }

  SnapshotIdentity& get(std::int64_t identity_id) {
    return *std::find_if(s.identities.begin(), s.identities.end(),
                         [&](const SnapshotIdentity& i) { return i.id == identity_id; });
  }
  SnapshotCurrentLink& link(std::int64_t identity_id) {
    return *std::find_if(s.current_links.begin(), s.current_links.end(),
                         [&](const SnapshotCurrentLink& l) { return l.identity_id == identity_id; });
  }
  SnapshotPerson& get_person(std::int64_t person_id) {
    return *std::find_if(s.persons.begin(), s.persons.end(),
                         [&](const SnapshotPerson& p) { return p.id == person_id; });
  }

  // The owner placed the identity on its person by hand.
  void owner_link(std::int64_t identity_id, bool cohort_managed = false) {
    auto& l = link(identity_id);
    l.actor = LinkActor::owner;
    l.cohort_managed = cohort_managed;
    if (!cohort_managed) s.owner_pinned_identities.push_back(identity_id);
  }

  std::int64_t identifier(IdentifierKind kind, std::string value) {
    const std::int64_t id = next_identifier_++;
    SnapshotIdentifier identifier;
    identifier.id = id;
    identifier.kind = kind;
    identifier.value_norm = std::move(value);
    s.identifiers.push_back(std::move(identifier));
    return id;
  }

  std::int64_t observe(std::int64_t identity_id, std::int64_t identifier_id,
                       Provenance provenance = Provenance::archive) {
    SnapshotObservation o;
    o.id = next_observation_++;
    o.identity_id = identity_id;
    o.identifier_id = identifier_id;
    o.provenance = provenance;
    o.observed_at = 1'900'000'000;
    s.observations.push_back(o);
    return o.id;
  }

  void cannot_link(std::int64_t a, std::int64_t b) { s.cannot_link.push_back(CannotLinkPair{a, b}); }

  void cohort(std::int64_t id, std::vector<std::int64_t> members, std::int64_t event, std::int64_t survivor) {
    s.owner_cohorts.push_back(OwnerCohort{id, std::move(members), event, survivor});
  }

 private:
  std::int64_t next_person_ = 1;
  std::int64_t next_identity_ = 1;
  std::int64_t next_identifier_ = 1;
  std::int64_t next_observation_ = 1;
  std::int64_t next_link_ = 1;
};

}  // namespace velk::identity::ladder_testing
