#include "identity-resolution/src/resolver/snapshot_checks.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace velk::identity {
namespace {

template <class T, class Key>
void sort_by(std::vector<T>& list, Key key) {
  const auto less = [&](const T& a, const T& b) { return key(a) < key(b); };
  // Stores hand lists over in id order; checking is far cheaper than sorting.
  if (std::is_sorted(list.begin(), list.end(), less)) return;
  std::stable_sort(list.begin(), list.end(), less);
}

std::unexpected<ResolveError> refuse(ResolveErrorCode code, std::optional<std::int64_t> id = std::nullopt,
                                     std::optional<std::int64_t> second = std::nullopt) {
  return std::unexpected(ResolveError{code, id, second});
}

// First id that occurs twice in a list sorted by id.
template <class T, class Key>
std::optional<std::int64_t> repeated_id(const std::vector<T>& sorted, Key key) {
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (key(sorted[i]) == key(sorted[i - 1])) return key(sorted[i]);
  }
  return std::nullopt;
}

}  // namespace

IdentitySnapshot sorted_snapshot(const IdentitySnapshot& snapshot) {
  IdentitySnapshot s = snapshot;
  sort_by(s.identities, [](const auto& x) { return x.id; });
  sort_by(s.persons, [](const auto& x) { return x.id; });
  sort_by(s.identifiers, [](const auto& x) { return x.id; });
  sort_by(s.observations, [](const auto& x) { return x.id; });
  sort_by(s.current_links, [](const auto& x) { return x.id; });
  sort_by(s.closed_links, [](const auto& x) { return x.id; });
  std::sort(s.owner_pinned_identities.begin(), s.owner_pinned_identities.end());
  sort_by(s.address_book_cards, [](const auto& x) { return x.card_id; });
  sort_by(s.owner_person_facts,
          [](const auto& x) { return std::make_tuple(x.person_id, x.identity_id, x.field); });
  sort_by(s.owner_cohorts, [](const auto& x) { return x.id; });
  sort_by(s.cannot_link, [](const auto& x) { return std::make_pair(x.identity_a, x.identity_b); });
  return s;
}

std::expected<void, ResolveError> check_cursor(const IdentitySnapshot& snapshot,
                                               const std::optional<CandidateCursor>& cursor) {
  if (cursor && (cursor->revision != snapshot.revision || cursor->now != snapshot.now ||
                 cursor->resolver_version != kResolverVersion)) {
    return refuse(ResolveErrorCode::cursor_mismatch);
  }
  return {};
}

// The checks run in a fixed order, so a snapshot with several faults is
// always refused for the same one: repeated ids, then the address-book cards,
// then the owner and the links, then the observations, then the cannot-link
// pairs and last the cohort members.
std::expected<void, ResolveError> check_snapshot(const IdentitySnapshot& s) {
  auto id_of = [](const auto& x) { return x.id; };
  if (auto id = repeated_id(s.identities, id_of)) return refuse(ResolveErrorCode::duplicate_identity, id);
  if (auto id = repeated_id(s.persons, id_of)) return refuse(ResolveErrorCode::duplicate_person, id);
  if (auto id = repeated_id(s.identifiers, id_of)) return refuse(ResolveErrorCode::duplicate_identifier, id);
  if (auto id = repeated_id(s.observations, id_of)) return refuse(ResolveErrorCode::duplicate_observation, id);

  std::unordered_map<std::int64_t, const SnapshotIdentity*> identities;
  for (const auto& i : s.identities) identities.emplace(i.id, &i);
  std::unordered_map<std::int64_t, const SnapshotPerson*> persons;
  for (const auto& p : s.persons) persons.emplace(p.id, &p);
  std::unordered_map<std::int64_t, const SnapshotIdentifier*> identifiers;
  for (const auto& i : s.identifiers) identifiers.emplace(i.id, &i);
  std::unordered_map<std::int64_t, const SnapshotObservation*> observations;
  for (const auto& o : s.observations) observations.emplace(o.id, &o);
  auto known_identity = [&](std::int64_t id) { return identities.contains(id); };

  // A card may list only current observations (no end recorded) of its own
  // identity.
  std::unordered_set<std::int64_t> card_ids;
  for (const auto& card : s.address_book_cards) {
    auto bad = [&] { return refuse(ResolveErrorCode::invalid_address_book_card, card.identity_id); };
    if (card.card_id < 1 || card.revision_id < 1 || card.dedup_key.empty()) return bad();
    if (!card_ids.insert(card.card_id).second) return bad();
    auto identity = identities.find(card.identity_id);
    if (identity == identities.end() || identity->second->platform != "address_book") return bad();
    for (auto observation_id : card.observation_ids) {
      auto o = observations.find(observation_id);
      if (o == observations.end() || o->second->identity_id != card.identity_id || o->second->valid_to) {
        return bad();
      }
    }
  }

  const SnapshotPerson* owner = nullptr;
  for (const auto& p : s.persons) {
    if (p.kind != PersonKind::owner || p.status != PersonStatus::active) continue;
    if (owner != nullptr) return refuse(ResolveErrorCode::owner_inconsistent);
    owner = &p;
  }
  for (const auto& i : s.identities) {
    if (!persons.contains(i.person_id)) return refuse(ResolveErrorCode::unknown_person, i.person_id);
  }
  for (const auto& i : s.identities) {
    if (i.is_owner && (owner == nullptr || i.person_id != owner->id)) {
      return refuse(ResolveErrorCode::owner_inconsistent);
    }
  }
  for (const auto& link : s.current_links) {
    if (!known_identity(link.identity_id)) return refuse(ResolveErrorCode::unknown_identity, link.identity_id);
  }
  for (const auto& link : s.closed_links) {
    if (!known_identity(link.identity_id)) return refuse(ResolveErrorCode::unknown_identity, link.identity_id);
  }
  std::unordered_map<std::int64_t, const SnapshotCurrentLink*> link_of;
  for (const auto& link : s.current_links) {
    if (!link_of.emplace(link.identity_id, &link).second) {
      return refuse(ResolveErrorCode::duplicate_current_link, link.identity_id);
    }
  }
  for (const auto& i : s.identities) {
    auto it = link_of.find(i.id);
    if (it == link_of.end() || it->second->person_id != i.person_id) {
      return refuse(ResolveErrorCode::link_person_mismatch, i.id);
    }
  }

  for (const auto& o : s.observations) {
    if (!known_identity(o.identity_id)) return refuse(ResolveErrorCode::unknown_identity, o.identity_id);
  }
  for (const auto& o : s.observations) {
    if (!identifiers.contains(o.identifier_id)) {
      return refuse(ResolveErrorCode::unknown_identifier, o.identifier_id);
    }
  }
  for (const auto& o : s.observations) {
    const auto* identifier = identifiers.at(o.identifier_id);
    if (identifier->norm_version != kCurrentNormVersion) {
      return refuse(ResolveErrorCode::stale_norm_version, identifier->id);
    }
  }
  for (const auto& o : s.observations) {
    if (o.observed_at && o.valid_to && *o.valid_to < *o.observed_at) {
      return refuse(ResolveErrorCode::observation_ends_early, o.id);
    }
  }

  for (const auto& pair : s.cannot_link) {
    if (pair.identity_a >= pair.identity_b) {
      return refuse(ResolveErrorCode::cannot_link_order, pair.identity_a, pair.identity_b);
    }
  }
  for (const auto& pair : s.cannot_link) {
    for (auto id : {pair.identity_a, pair.identity_b}) {
      if (!known_identity(id)) return refuse(ResolveErrorCode::unknown_identity, id);
    }
  }

  for (const auto& cohort : s.owner_cohorts) {
    for (auto id : cohort.member_identity_ids) {
      if (!known_identity(id)) return refuse(ResolveErrorCode::unknown_identity, id);
    }
  }
  return {};
}

}  // namespace velk::identity
