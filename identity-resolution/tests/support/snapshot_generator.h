#pragma once

// A generated identity snapshot with a realistic mix of what the resolver
// sees: people with accounts on several platforms sharing phones, e-mail
// addresses and Telegram ids, username handles, address-book cards, names in
// Latin and Cyrillic letters with their variants, owner links, owner-join
// cohorts, cannot-link pairs, shared office numbers and existing candidates.
// Deterministic for a seed. Used by the determinism test and the resolver
// benchmark.

#include "identity-resolution/src/resolver/resolution_types.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velk::identity::testing {

class SnapshotGenerator {
 public:
  explicit SnapshotGenerator(std::uint64_t seed) : rng_(seed) {}

  IdentitySnapshot generate(std::size_t identity_count) {
    s_ = IdentitySnapshot{};
    s_.now = 1'750'000'000;
    s_.revision = 42;
    s_.policy = ResolutionPolicy{true, true};
    owner_person_ = add_person(PersonKind::owner);
    add_identity(owner_person_, "telegram", 1, "100", "user100", IdentityStrength::stable, true, "Owner Person",
                 LinkActor::system);
    add_identity(owner_person_, "gmail", 2, "owner@example.org", "owner@example.org", IdentityStrength::stable,
                 true, std::nullopt, LinkActor::system);
    const std::int64_t office_phone = add_identifier(IdentifierKind::phone, "+74950000000", "4950000000");
    std::size_t human = 0;
    while (s_.identities.size() < identity_count) {
      add_human(human++, office_phone, identity_count);
    }
    add_existing_candidates();
    auto& pinned = s_.owner_pinned_identities;
    std::sort(pinned.begin(), pinned.end());
    pinned.erase(std::unique(pinned.begin(), pinned.end()), pinned.end());
    return s_;
  }

 private:
  static constexpr std::array<std::string_view, 12> kGiven = {
      "Ivan", "Alexander", "Sasha", "Maria", "Masha", "Elena", "Dmitry", "Olga", "Peter", "Anna", "Vanya", "Mary"};
  // Family names are built from syllables, in Latin and in Cyrillic letters,
  // so that names collide now and then (and transliterate into each other)
  // without every name group growing too large to pair.
  static constexpr std::array<std::string_view, 16> kLatinSyllables = {
      "ka", "ro", "vi", "ne", "mo", "la", "to", "po", "de", "ri", "su", "no", "ma", "te", "li", "bo"};
  static constexpr std::array<std::string_view, 16> kCyrillicSyllables = {
      "ка", "ро", "ви", "не", "мо", "ла", "то", "по", "де", "ри", "су", "но", "ма", "те", "ли", "бо"};
  static constexpr std::array<std::string_view, 12> kCyrillicGiven = {
      "Иван", "Александр", "Саша", "Мария", "Маша", "Елена", "Дмитрий", "Ольга", "Пётр", "Анна", "Иван", "Мария"};

  std::uint64_t next(std::uint64_t bound) { return rng_() % bound; }
  bool chance(std::uint64_t percent) { return next(100) < percent; }

  std::int64_t add_person(PersonKind kind, PersonStatus status = PersonStatus::active) {
    const std::int64_t id = next_person_++;
    s_.persons.push_back(SnapshotPerson{id, kind, status, std::nullopt});
    return id;
  }

  SnapshotPerson& person(std::int64_t id) {
    return *std::find_if(s_.persons.begin(), s_.persons.end(), [&](const SnapshotPerson& p) { return p.id == id; });
  }

  std::int64_t add_identity(std::int64_t person_id, std::string platform, std::int64_t account_id,
                            std::string account_external_id, std::string external_id, IdentityStrength strength,
                            bool is_owner, std::optional<std::string> label, LinkActor actor,
                            bool cohort_managed = false) {
    const std::int64_t id = next_identity_++;
    SnapshotIdentity identity;
    identity.id = id;
    identity.person_id = person_id;
    identity.platform = std::move(platform);
    identity.account_id = account_id;
    identity.account_external_id = std::move(account_external_id);
    identity.external_id = std::move(external_id);
    identity.strength = strength;
    identity.is_owner = is_owner;
    identity.label = std::move(label);
    s_.identities.push_back(std::move(identity));
    SnapshotCurrentLink link;
    link.id = next_link_++;
    link.identity_id = id;
    link.person_id = person_id;
    link.actor = actor;
    link.rule_id = actor == LinkActor::system ? std::optional<std::string>("R1.same_platform_id.v1")
                                              : std::optional<std::string>("owner.manual_link.v1");
    link.valid_from = 1'600'000'000 + id;
    link.cohort_managed = cohort_managed;
    s_.current_links.push_back(std::move(link));
    auto& p = person(person_id);
    if (!p.oldest_link_identity_id) p.oldest_link_identity_id = id;
    if (actor == LinkActor::owner && !cohort_managed) s_.owner_pinned_identities.push_back(id);
    return id;
  }

  std::int64_t add_identifier(IdentifierKind kind, std::string value, std::optional<std::string> nsn = std::nullopt,
                              bool unparsed = false) {
    const std::int64_t id = next_identifier_++;
    SnapshotIdentifier identifier;
    identifier.id = id;
    identifier.kind = kind;
    identifier.value_norm = std::move(value);
    identifier.nsn_key = std::move(nsn);
    identifier.unparsed = unparsed;
    identifier.policy_generic = kind == IdentifierKind::email && identifier.value_norm.starts_with("info@");
    s_.identifiers.push_back(std::move(identifier));
    return id;
  }

  std::int64_t observe(std::int64_t identity_id, std::int64_t identifier_id, Provenance provenance,
                       std::optional<std::int64_t> observed_at, bool ended = false,
                       std::optional<std::string> own_user_id = std::nullopt) {
    SnapshotObservation o;
    o.id = next_observation_++;
    o.identity_id = identity_id;
    o.identifier_id = identifier_id;
    o.provenance = provenance;
    o.observed_at = observed_at;
    if (ended && observed_at) o.valid_to = *observed_at + 1000;
    o.international = true;
    o.own_user_id = std::move(own_user_id);
    s_.observations.push_back(std::move(o));
    return s_.observations.back().id;
  }

  void add_human(std::size_t h, std::int64_t office_phone, std::size_t limit) {
    const std::size_t given_index = next(kGiven.size());
    const std::string given(kGiven[given_index]);
    std::string family;
    std::string cyrillic_family;
    for (int syllable = 0; syllable < 3; ++syllable) {
      const std::size_t k = next(kLatinSyllables.size());
      family += kLatinSyllables[k];
      cyrillic_family += kCyrillicSyllables[k];
    }
    family[0] = static_cast<char>(family[0] - 'a' + 'A');
    family += "ov";
    cyrillic_family += "ов";
    const std::string name = given + " " + family;
    // The Cyrillic spelling of the same name (the first syllable keeps its
    // lower-case letter: name keys fold no case, so this only matters for
    // display).
    const std::string cyrillic_name = std::string(kCyrillicGiven[given_index]) + " " + cyrillic_family;
    const std::string tag = std::to_string(h);
    const std::string digits = std::to_string(9'000'000'000ULL + h * 7919ULL % 999'999'999ULL);
    const std::int64_t phone = add_identifier(IdentifierKind::phone, "+7" + digits, digits);
    const std::int64_t email = add_identifier(
        IdentifierKind::email, (chance(2) ? "info@" : "p" + tag + "@") + std::string("mail") + tag + ".example");
    const std::string user_id = std::to_string(500'000 + h);
    const std::int64_t tg_user = add_identifier(IdentifierKind::telegram_user, user_id);
    const std::string username = "user_" + tag;
    const std::int64_t tg_name = add_identifier(IdentifierKind::telegram_username, username);
    const std::int64_t base_time = 1'650'000'000 + static_cast<std::int64_t>(next(50'000'000));

    // One person for all of them (an earlier merge), or one per identity.
    const bool merged_before = chance(15);
    const bool owner_linked = chance(5);
    const bool in_cohort = !owner_linked && chance(2);
    const LinkActor actor = owner_linked || in_cohort ? LinkActor::owner : LinkActor::system;
    const std::int64_t shared_person = merged_before ? add_person(PersonKind::contact) : 0;
    auto person_for = [&] { return merged_before ? shared_person : add_person(PersonKind::contact); };

    std::vector<std::int64_t> made;
    const std::size_t count = 1 + next(4);
    for (std::size_t k = 0; k < count && s_.identities.size() < limit; ++k) {
      const std::uint64_t platform = next(7);
      const auto label = chance(80) ? std::optional<std::string>(name) : std::nullopt;
      std::int64_t id = 0;
      switch (platform) {
        case 0: {  // Telegram account, sometimes captured through two accounts
          id = add_identity(person_for(), "telegram", 10 + static_cast<std::int64_t>(next(3)), "tg-acc",
                            "user" + user_id, IdentityStrength::stable, false, label, actor, in_cohort);
          observe(id, tg_user, Provenance::live, base_time, false, user_id);
          observe(id, tg_name, Provenance::live, base_time + 100);
          if (chance(20) && s_.identities.size() < limit) {
            made.push_back(id);
            id = add_identity(person_for(), "telegram", 13, "tg-acc-2", "user" + user_id, IdentityStrength::stable,
                              false, label, LinkActor::system);
          }
          break;
        }
        case 1: {  // a username handle seen in a chat
          id = add_identity(person_for(), "telegram", 10, "tg-acc", "username:" + username, IdentityStrength::handle,
                            false, label, actor, in_cohort);
          s_.identities.back().seen_at = base_time + static_cast<std::int64_t>(next(30'000'000));
          break;
        }
        case 2: {  // address-book contact with a card, often named in Cyrillic
          const auto card_label = label && chance(50) ? std::optional<std::string>(cyrillic_name) : label;
          id = add_identity(person_for(), "address_book", 20, "ab", "ab:" + tag + ":" + std::to_string(k),
                            IdentityStrength::stable, false, card_label, actor, in_cohort);
          SnapshotAddressBookCard card;
          card.card_id = next_card_++;
          card.revision_id = card.card_id;
          card.identity_id = id;
          card.dedup_key = "card:" + tag;
          card.display_name = name;
          card.observation_ids.push_back(observe(id, phone, Provenance::archive, base_time));
          if (chance(50)) card.observation_ids.push_back(observe(id, email, Provenance::archive, base_time));
          if (chance(10)) card.observation_ids.push_back(observe(id, tg_user, Provenance::archive, base_time));
          if (chance(3)) observe(id, office_phone, Provenance::archive, base_time);
          s_.address_book_cards.push_back(std::move(card));
          break;
        }
        case 3: {  // a mail correspondent, sometimes a scoped mailbox of the owner's accounts
          if (chance(30)) {
            id = add_identity(person_for(), "gmail", 30 + static_cast<std::int64_t>(next(2)), "owner@example.org",
                              "scoped:mailbox:p" + tag, IdentityStrength::scoped, false, label, actor, in_cohort);
          } else {
            id = add_identity(person_for(), "gmail", 30, "owner@example.org", "p" + tag, IdentityStrength::stable,
                              false, label, actor, in_cohort);
          }
          if (label) s_.identities.back().display_names.push_back(given + " " + family);
          observe(id, email, Provenance::archive, base_time, chance(10));
          break;
        }
        case 4: {  // WhatsApp
          id = add_identity(person_for(), "whatsapp", 40, "wa", digits + "@wa", IdentityStrength::stable, false, label,
                            actor, in_cohort);
          observe(id, phone, Provenance::live, base_time);
          if (chance(3)) observe(id, office_phone, Provenance::live, base_time);
          break;
        }
        case 5: {  // LinkedIn profile named in Latin letters
          id = add_identity(person_for(), "linkedin", 50, "li", "in/" + tag, IdentityStrength::stable, false,
                            std::optional<std::string>(name), actor, in_cohort);
          observe(id, email, Provenance::archive, base_time + static_cast<std::int64_t>(next(40'000'000)));
          break;
        }
        default: {  // a manual contact the owner typed
          id = add_identity(person_for(), "manual", 60, "manual", "m" + tag + std::to_string(k),
                            IdentityStrength::stable, false, name, LinkActor::owner);
          if (chance(70)) observe(id, phone, Provenance::owner, base_time);
          s_.owner_person_facts.push_back(
              OwnerPersonFact{s_.identities.back().person_id, id, OwnerFactField::display_name, name});
          break;
        }
      }
      made.push_back(id);
    }

    if (made.size() >= 2 && h % 97 == 5) {
      s_.cannot_link.push_back(CannotLinkPair{made[0], made[1]});
    }
    if (in_cohort && made.size() >= 2) {
      OwnerCohort cohort;
      cohort.id = next_cohort_++;
      cohort.member_identity_ids = made;
      cohort.merge_event_id = 1000 + cohort.id;
      cohort.survivor_person_id = s_.identities[static_cast<std::size_t>(made.front() - 1)].person_id;
      s_.owner_cohorts.push_back(std::move(cohort));
    }
    if (made.size() >= 2 && h % 53 == 7) {
      // An earlier owner decision the owner later undid: a closed owner link.
      SnapshotClosedLink closed;
      closed.id = next_link_++;
      closed.identity_id = made[1];
      closed.person_id = s_.identities[static_cast<std::size_t>(made[0] - 1)].person_id;
      closed.owner_made = true;
      closed.cohort_managed = false;
      s_.closed_links.push_back(closed);
      s_.owner_pinned_identities.push_back(made[1]);
    }
  }

  void add_existing_candidates() {
    if (s_.identities.size() < 8) return;
    // A pending and a rejected candidate the run may or may not produce again.
    MergeCandidate pending;
    pending.key = CandidateKey{CandidateSide{CandidateSide::Kind::person, s_.identities[3].person_id},
                               CandidateSide{CandidateSide::Kind::person, s_.identities[6].person_id},
                               s_.identities[3].id, s_.identities[6].id, RuleId::name_only_v2};
    pending.review_rank = 4000;
    pending.reasons = {ReasonCode::exact_name};
    s_.existing_candidates.pending.push_back(pending);
    s_.existing_candidates.rejected.push_back(
        CandidateKey{CandidateSide{CandidateSide::Kind::person, s_.identities[4].person_id},
                     CandidateSide{CandidateSide::Kind::person, s_.identities[7].person_id}, s_.identities[4].id,
                     s_.identities[7].id, RuleId::strong_identifier_v1});
  }

  std::mt19937_64 rng_;
  IdentitySnapshot s_;
  std::int64_t owner_person_ = 0;
  std::int64_t next_person_ = 1;
  std::int64_t next_identity_ = 1;
  std::int64_t next_identifier_ = 1;
  std::int64_t next_observation_ = 1;
  std::int64_t next_link_ = 1;
  std::int64_t next_card_ = 1;
  std::int64_t next_cohort_ = 1;
};

inline IdentitySnapshot generate_snapshot(std::size_t identity_count, std::uint64_t seed = 1) {
  return SnapshotGenerator(seed).generate(identity_count);
}

// Every list of the snapshot (and every cohort's member list) in a shuffled
// order; the resolver must not care.
inline IdentitySnapshot shuffled_snapshot(IdentitySnapshot s, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto mix = [&](auto& list) { std::shuffle(list.begin(), list.end(), rng); };
  mix(s.identities);
  mix(s.persons);
  mix(s.identifiers);
  mix(s.observations);
  mix(s.current_links);
  mix(s.closed_links);
  mix(s.owner_pinned_identities);
  mix(s.address_book_cards);
  mix(s.owner_person_facts);
  mix(s.owner_cohorts);
  for (auto& cohort : s.owner_cohorts) mix(cohort.member_identity_ids);
  mix(s.cannot_link);
  mix(s.existing_candidates.pending);
  mix(s.existing_candidates.rejected);
  return s;
}

}  // namespace velk::identity::testing
