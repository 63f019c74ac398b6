#include "identity-resolution/src/resolver/snapshot_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace velk::identity {
namespace {

SnapshotIdentity identity(std::int64_t id, std::int64_t person, std::string platform, bool is_owner = false) {
  SnapshotIdentity i;
  i.id = id;
  i.person_id = person;
  i.platform = std::move(platform);
  i.external_id = "ext" + std::to_string(id);
  i.is_owner = is_owner;
  return i;
}

SnapshotCurrentLink link(std::int64_t id, std::int64_t identity_id, std::int64_t person) {
  SnapshotCurrentLink l;
  l.id = id;
  l.identity_id = identity_id;
  l.person_id = person;
  return l;
}

SnapshotObservation observation(std::int64_t id, std::int64_t identity_id, std::int64_t identifier_id) {
  SnapshotObservation o;
  o.id = id;
  o.identity_id = identity_id;
  o.identifier_id = identifier_id;
  o.observed_at = 1000;
  return o;
}

// Owner person 1 with identity 10; contact 2 with an address-book identity 20
// and a telegram identity 21; one identifier observed by both contacts.
IdentitySnapshot valid_snapshot() {
  IdentitySnapshot s;
  s.now = 5000;
  s.revision = 3;
  s.persons = {{1, PersonKind::owner, PersonStatus::active, 10}, {2, PersonKind::contact, PersonStatus::active, 20}};
  s.identities = {identity(10, 1, "manual", true), identity(20, 2, "address_book"), identity(21, 2, "telegram")};
  s.current_links = {link(100, 10, 1), link(101, 20, 2), link(102, 21, 2)};
  SnapshotIdentifier phone;
  phone.id = 7;
  phone.value_norm = "+4915112345678";
  s.identifiers = {phone};
  s.observations = {observation(30, 20, 7), observation(31, 21, 7)};
  SnapshotAddressBookCard card;
  card.card_id = 1;
  card.revision_id = 1;
  card.identity_id = 20;
  card.dedup_key = "card-key";
  card.observation_ids = {30};
  s.address_book_cards = {card};
  s.cannot_link = {{10, 21}};
  s.owner_cohorts = {{5, {20, 21}, 900, 2}};
  return s;
}

std::expected<void, ResolveError> check(const IdentitySnapshot& s) { return check_snapshot(sorted_snapshot(s)); }

TEST(SnapshotChecks, AValidSnapshotPassesInAnyListOrder) {
  auto s = valid_snapshot();
  EXPECT_TRUE(check(s).has_value());
  auto reversed = s;
  std::reverse(reversed.identities.begin(), reversed.identities.end());
  std::reverse(reversed.persons.begin(), reversed.persons.end());
  std::reverse(reversed.current_links.begin(), reversed.current_links.end());
  std::reverse(reversed.observations.begin(), reversed.observations.end());
  EXPECT_TRUE(check(reversed).has_value());
  EXPECT_EQ(sorted_snapshot(reversed), sorted_snapshot(s));
  EXPECT_EQ(sorted_snapshot(s), s);
}

TEST(SnapshotChecks, NoOwnerPersonIsValidWhenNoIdentityIsTheOwners) {
  auto s = valid_snapshot();
  s.persons[0].kind = PersonKind::contact;
  s.identities[0].is_owner = false;
  EXPECT_TRUE(check(s).has_value());
  s.identities[0].is_owner = true;
  EXPECT_EQ(check(s).error(), (ResolveError{ResolveErrorCode::owner_inconsistent, {}, {}}));
}

TEST(SnapshotChecks, InconsistenciesAreRefusedWithTheirCodeAndId) {
  using Code = ResolveErrorCode;
  struct Case {
    const char* name;
    std::function<void(IdentitySnapshot&)> edit;
    ResolveError expected;
  };
  const Case cases[] = {
      {"repeated identity", [](auto& s) { s.identities.push_back(s.identities[1]); }, {Code::duplicate_identity, 20, {}}},
      {"repeated person", [](auto& s) { s.persons.push_back(s.persons[1]); }, {Code::duplicate_person, 2, {}}},
      {"repeated identifier", [](auto& s) { s.identifiers.push_back(s.identifiers[0]); }, {Code::duplicate_identifier, 7, {}}},
      {"repeated observation", [](auto& s) { s.observations.push_back(s.observations[0]); }, {Code::duplicate_observation, 30, {}}},
      {"two current links", [](auto& s) { s.current_links.push_back(link(103, 21, 2)); }, {Code::duplicate_current_link, 21, {}}},
      {"identity of unknown person", [](auto& s) { s.identities[2].person_id = 9; s.current_links[2].person_id = 9; }, {Code::unknown_person, 9, {}}},
      {"link of unknown identity", [](auto& s) { s.current_links.push_back(link(103, 99, 2)); }, {Code::unknown_identity, 99, {}}},
      {"closed link of unknown identity", [](auto& s) { s.closed_links.push_back({50, 98, 2, false, false, false}); }, {Code::unknown_identity, 98, {}}},
      {"observation of unknown identity", [](auto& s) { s.observations[1].identity_id = 97; }, {Code::unknown_identity, 97, {}}},
      {"cannot_link of unknown identity", [](auto& s) { s.cannot_link[0].identity_b = 96; }, {Code::unknown_identity, 96, {}}},
      {"cohort member unknown", [](auto& s) { s.owner_cohorts[0].member_identity_ids.push_back(95); }, {Code::unknown_identity, 95, {}}},
      {"observation of unknown identifier", [](auto& s) { s.observations[1].identifier_id = 8; }, {Code::unknown_identifier, 8, {}}},
      {"link to another person", [](auto& s) { s.current_links[2].person_id = 1; }, {Code::link_person_mismatch, 21, {}}},
      {"identity without link", [](auto& s) { s.current_links.pop_back(); }, {Code::link_person_mismatch, 21, {}}},
      {"two active owners", [](auto& s) { s.persons[1].kind = PersonKind::owner; }, {Code::owner_inconsistent, {}, {}}},
      {"owner identity elsewhere", [](auto& s) { s.identities[2].is_owner = true; }, {Code::owner_inconsistent, {}, {}}},
      {"cannot_link descending", [](auto& s) { s.cannot_link[0] = {21, 10}; }, {Code::cannot_link_order, 21, 10}},
      {"cannot_link with itself", [](auto& s) { s.cannot_link[0] = {20, 20}; }, {Code::cannot_link_order, 20, 20}},
      {"observation ends early", [](auto& s) { s.observations[1].valid_to = 999; }, {Code::observation_ends_early, 31, {}}},
      {"old norm version", [](auto& s) { s.identifiers[0].norm_version = 1; }, {Code::stale_norm_version, 7, {}}},
      {"card id 0", [](auto& s) { s.address_book_cards[0].card_id = 0; }, {Code::invalid_address_book_card, 20, {}}},
      {"card revision 0", [](auto& s) { s.address_book_cards[0].revision_id = 0; }, {Code::invalid_address_book_card, 20, {}}},
      {"card without dedup key", [](auto& s) { s.address_book_cards[0].dedup_key.clear(); }, {Code::invalid_address_book_card, 20, {}}},
      {"card repeated", [](auto& s) { s.address_book_cards.push_back(s.address_book_cards[0]); }, {Code::invalid_address_book_card, 20, {}}},
      {"card on telegram identity", [](auto& s) { s.address_book_cards[0].identity_id = 21; s.address_book_cards[0].observation_ids = {31}; }, {Code::invalid_address_book_card, 21, {}}},
      {"card on unknown identity", [](auto& s) { s.address_book_cards[0].identity_id = 94; }, {Code::invalid_address_book_card, 94, {}}},
      {"card lists another identity's observation", [](auto& s) { s.address_book_cards[0].observation_ids = {31}; }, {Code::invalid_address_book_card, 20, {}}},
      {"card lists an ended observation", [](auto& s) { s.observations[0].valid_to = 4999; }, {Code::invalid_address_book_card, 20, {}}},
      {"card lists an observation with a future end", [](auto& s) { s.observations[0].valid_to = 9999; }, {Code::invalid_address_book_card, 20, {}}},
  };
  for (const auto& c : cases) {
    auto s = valid_snapshot();
    c.edit(s);
    auto result = check(s);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

// With faults in several places the first check in the order of the stages
// decides: cards, then owner and links, then observations, then cannot-link
// pairs, then cohort members; within one stage the checks run in the order
// listed (e.g. an unknown identity before a second link for one identity).
TEST(SnapshotChecks, SeveralFaultsAreReportedInStageOrder) {
  using Code = ResolveErrorCode;
  struct Case {
    const char* name;
    std::function<void(IdentitySnapshot&)> edit;
    ResolveError expected;
  };
  const Case cases[] = {
      {"bad card before unknown person",
       [](auto& s) {
         s.address_book_cards[0].card_id = 0;
         s.identities[2].person_id = 9;
         s.current_links[2].person_id = 9;
       },
       {Code::invalid_address_book_card, 20, {}}},
      {"two active owners before unknown person",
       [](auto& s) {
         s.persons[1].kind = PersonKind::owner;
         s.identities[2].person_id = 9;
         s.current_links[2].person_id = 9;
       },
       {Code::owner_inconsistent, {}, {}}},
      {"link of unknown identity before a second link",
       [](auto& s) {
         s.current_links.push_back(link(103, 21, 2));
         s.current_links.push_back(link(104, 99, 2));
       },
       {Code::unknown_identity, 99, {}}},
      {"identity without link before observation of unknown identity",
       [](auto& s) {
         s.current_links.pop_back();
         s.observations[1].identity_id = 97;
       },
       {Code::link_person_mismatch, 21, {}}},
      {"old norm version before an observation that ends early",
       [](auto& s) {
         s.observations[1].valid_to = 999;
         s.identifiers[0].norm_version = 1;
       },
       {Code::stale_norm_version, 7, {}}},
      {"descending cannot_link pair before its unknown identity",
       [](auto& s) { s.cannot_link[0] = {96, 10}; },
       {Code::cannot_link_order, 96, 10}},
      {"unknown identifier before a descending cannot_link pair",
       [](auto& s) {
         s.observations[1].identifier_id = 8;
         s.cannot_link[0] = {21, 10};
       },
       {Code::unknown_identifier, 8, {}}},
      {"descending cannot_link pair before an unknown cohort member",
       [](auto& s) {
         s.owner_cohorts[0].member_identity_ids.push_back(95);
         s.cannot_link[0] = {21, 10};
       },
       {Code::cannot_link_order, 21, 10}},
  };
  for (const auto& c : cases) {
    auto s = valid_snapshot();
    c.edit(s);
    auto result = check(s);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST(SnapshotChecks, MergedOwnerPersonDoesNotCountAsASecondOwner) {
  auto s = valid_snapshot();
  s.persons.push_back({3, PersonKind::owner, PersonStatus::merged, std::nullopt});
  EXPECT_TRUE(check(s).has_value());
}

TEST(CursorCheck, RefusesACursorOfAnotherSnapshotOrVersion) {
  const auto s = valid_snapshot();
  EXPECT_TRUE(check_cursor(s, std::nullopt).has_value());
  CandidateCursor good;
  good.revision = s.revision;
  good.now = s.now;
  EXPECT_TRUE(check_cursor(s, good).has_value());
  const ResolveError mismatch{ResolveErrorCode::cursor_mismatch, {}, {}};
  auto other_revision = good;
  other_revision.revision += 1;
  EXPECT_EQ(check_cursor(s, other_revision).error(), mismatch);
  auto other_now = good;
  other_now.now -= 1;
  EXPECT_EQ(check_cursor(s, other_now).error(), mismatch);
  auto other_version = good;
  other_version.resolver_version ^= 1;
  EXPECT_EQ(check_cursor(s, other_version).error(), mismatch);
}

}  // namespace
}  // namespace velk::identity
