#include "identity-resolution/src/resolver/generic_identifiers.h"

#include "identity-resolution/tests/candidate_test_support.h"

#include <gtest/gtest.h>

namespace velk::identity {
namespace {

using testing::kNow;
using testing::SnapshotBuilder;

struct Observer {
  const char* platform;
  IdentityStrength strength;
  std::vector<std::string> card_keys;  // address-book cards of the identity
  bool ended;                          // the observation has a valid_to
};

TEST(CandidateGenericIdentifiers, SharedByMoreThanOneContactOrAccount) {
  const auto stable = IdentityStrength::stable;
  const auto handle = IdentityStrength::handle;
  struct Case {
    const char* name;
    std::vector<Observer> observers;
    bool generic;
  };
  const Case cases[] = {
      {"cards of two contacts", {{"address_book", stable, {"k1"}, false}, {"address_book", stable, {"k2"}, false}},
       true},
      {"two cards of one contact", {{"address_book", stable, {"k1"}, false}, {"address_book", stable, {"k1"}, false}},
       false},
      {"one identity with cards of two contacts", {{"address_book", stable, {"k1", "k2"}, false}}, true},
      {"two card identities without cards", {{"address_book", handle, {}, false}, {"address_book", handle, {}, false}},
       true},
      {"two stable telegram accounts", {{"telegram", stable, {}, false}, {"telegram", stable, {}, false}}, true},
      {"stable and handle telegram", {{"telegram", stable, {}, false}, {"telegram", handle, {}, false}}, false},
      {"one account on each of two platforms", {{"telegram", stable, {}, false}, {"whatsapp", stable, {}, false}},
       false},
      {"two stable whatsapp accounts", {{"whatsapp", stable, {}, false}, {"whatsapp", stable, {}, false}}, true},
      {"two stable facebook accounts", {{"facebook", stable, {}, false}, {"facebook", stable, {}, false}}, true},
      {"platforms outside the footprint", {{"gmail", stable, {}, false}, {"gmail", stable, {}, false}}, false},
      {"second contact only through an ended observation",
       {{"address_book", stable, {"k1"}, false}, {"address_book", stable, {"k2"}, true}}, false},
      {"only ended observations", {{"telegram", stable, {}, true}, {"telegram", stable, {}, true}}, false},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto id = b.identifier(IdentifierKind::phone, "+79161234567");
    for (const auto& observer : c.observers) {
      const auto p = b.identity(observer.platform, "", observer.strength);
      const auto o = b.observe(p, id, Provenance::archive, std::nullopt,
                               observer.ended ? std::optional<std::int64_t>(kNow + 1000) : std::nullopt);
      for (const auto& key : observer.card_keys) b.card(p, key, {o});
    }
    const auto index = build_candidate_index(b.snapshot());
    EXPECT_EQ(generic_by_frequency(b.snapshot(), index, 0), c.generic) << c.name;
  }
}

TEST(CandidateGenericIdentifiers, GenericSetIncludesPolicyGeneric) {
  SnapshotBuilder b;
  b.identifier(IdentifierKind::email, "info@example.com");
  b.identifier(IdentifierKind::email, "ivan@example.com");
  b.identifier(IdentifierKind::email, "team@example.com");
  b.identifier_at(1).policy_generic = true;
  GenericIdentifiers generic;
  generic.by_frequency = {0, 0, 1};
  const bool expected[] = {true, false, true};
  for (std::uint32_t p = 0; p < 3; ++p) EXPECT_EQ(generic.generic_at(b.snapshot(), p), expected[p]) << p;
  EXPECT_FALSE(generic.generic_by_frequency_at(0));
  EXPECT_FALSE(generic.generic_by_frequency_at(7));  // out of range: not generic
}

}  // namespace
}  // namespace velk::identity
