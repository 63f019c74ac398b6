#include "identity-resolution/src/resolver/shared_identifier_rules.h"

#include "identity-resolution/tests/candidate_test_support.h"

#include <gtest/gtest.h>

namespace velk::identity {
namespace {

using testing::kDay;
using testing::kNow;
using testing::SnapshotBuilder;

using Pass = void (*)(const IdentitySnapshot&, const CandidateContext&, const GenericIdentifiers&, CandidateRecorder&,
                      ResolutionCounters&);

struct PassRun {
  ResolutionCounters counters;
  std::vector<MergeCandidate> candidates;
};

// Runs the shared-identifier pass (for the generic set) and then `pass`.
template <typename Settle>
PassRun run(IdentitySnapshot& snapshot, Pass pass, Settle settle) {
  PassRun out;
  CandidateContext context = make_candidate_context(snapshot);
  settle(context);
  CandidateRecorder shared_recorder(snapshot, context);
  ResolutionCounters ignored;
  const auto shared = run_shared_identifier_pass(snapshot, context, shared_recorder, ignored);
  CandidateRecorder recorder(snapshot, context);
  pass(snapshot, context, shared.generic, recorder, out.counters);
  out.candidates = recorder.candidates();
  return out;
}

PassRun run(IdentitySnapshot& snapshot, Pass pass) {
  return run(snapshot, pass, [](CandidateContext&) {});
}

// ---- National-number pairs ------------------------------------------------------

// A parsed number and its unparsed spelling with the same national number,
// on a Telegram identity and an address-book identity.
struct NsnFixture {
  SnapshotBuilder b;
  std::uint32_t telegram = 0, card = 0;
  std::int64_t parsed = 0, unparsed = 0, o_telegram = 0, o_card = 0;
  NsnFixture() {
    telegram = b.identity("telegram", "user7");
    card = b.identity("address_book");
    parsed = b.identifier(IdentifierKind::phone, "+79161234567", "9161234567");
    unparsed = b.identifier(IdentifierKind::phone, "unparsed:89161234567", "9161234567", true);
    o_telegram = b.observe(telegram, parsed);
    o_card = b.observe(card, unparsed, Provenance::archive);
  }
};

TEST(CandidateNationalNumber, PairsAParsedAndAnUnparsedSpelling) {
  for (bool agree : {false, true}) {
    NsnFixture f;
    f.b.at(f.telegram).label = "Ivan Petrov";
    f.b.at(f.card).label = agree ? "Petrov Ivan" : "Vanya";
    auto out = run(f.b.snapshot(), propose_national_number_pairs);
    ASSERT_EQ(out.candidates.size(), 1u);
    const auto& c = out.candidates[0];
    EXPECT_EQ(c.key.rule_id, RuleId::phone_nsn_v1);
    EXPECT_EQ(c.review_rank, agree ? 8500 : 7500);
    const std::vector<ReasonCode> reasons =
        agree ? std::vector{ReasonCode::exact_name, ReasonCode::unparsed_national_number}
              : std::vector{ReasonCode::unparsed_national_number};
    EXPECT_EQ(c.reasons, reasons);
    EXPECT_EQ(c.evidence_ids, (std::vector<std::int64_t>{f.parsed, f.unparsed, f.o_telegram, f.o_card}));
    EXPECT_EQ(testing::proposed(out.counters, RuleId::phone_nsn_v1), 1u);
  }
}

TEST(CandidateNationalNumber, FindsTheUnparsedSpellingOnEitherSide) {
  // Keys order by platform: "address_book" before "telegram". The unparsed
  // spelling is looked for on the first side, then on the second.
  for (bool unparsed_on_card : {true, false}) {
    SnapshotBuilder b;
    const auto telegram = b.identity("telegram", "user7");
    const auto card = b.identity("address_book");
    const auto parsed = b.identifier(IdentifierKind::phone, "+79161234567", "9161234567");
    const auto unparsed = b.identifier(IdentifierKind::phone, "unparsed:89161234567", "9161234567", true);
    b.observe(telegram, unparsed_on_card ? parsed : unparsed);
    b.observe(card, unparsed_on_card ? unparsed : parsed);
    auto out = run(b.snapshot(), propose_national_number_pairs);
    EXPECT_EQ(out.candidates.size(), 1u) << unparsed_on_card;
  }
}

TEST(CandidateNationalNumber, PairsNothingWhenTheGroupDoesNotQualify) {
  struct Case {
    const char* name;
    void (*arrange)(NsnFixture&);
    void (*settle)(CandidateContext&, const IdentitySnapshot&);
  };
  const auto nothing = [](CandidateContext&, const IdentitySnapshot&) {};
  const Case cases[] = {
      {"key of 8 characters",
       [](NsnFixture& f) {
         f.b.identifier_at(f.parsed).nsn_key = "91612345";
         f.b.identifier_at(f.unparsed).nsn_key = "91612345";
       },
       nothing},
      {"both spellings parsed", [](NsnFixture& f) { f.b.identifier_at(f.unparsed).unparsed = false; }, nothing},
      {"a third identity key",
       [](NsnFixture& f) { f.b.observe(f.b.identity("whatsapp", "", IdentityStrength::handle), f.parsed); },
       nothing},
      {"generic by frequency",
       [](NsnFixture& f) { f.b.observe(f.b.identity("address_book"), f.unparsed); }, nothing},
      {"other side a scoped mailbox",
       [](NsnFixture& f) {
         f.b.at(f.card).platform = "gmail";
         f.b.at(f.card).strength = IdentityStrength::scoped;
         f.b.at(f.card).external_id = "scoped:mailbox:ivan";
       },
       nothing},
      {"one component", [](NsnFixture&) {},
       [](CandidateContext& c, const IdentitySnapshot& s) { testing::join(c, s, {0, 1}); }},
      {"a side kept by the owner", [](NsnFixture&) {},
       [](CandidateContext& c, const IdentitySnapshot& s) { testing::make_owner(c, s, {0}, 50); }},
  };
  for (const auto& c : cases) {
    NsnFixture f;
    c.arrange(f);
    auto out = run(f.b.snapshot(), propose_national_number_pairs,
                   [&](CandidateContext& context) { c.settle(context, f.b.snapshot()); });
    EXPECT_TRUE(out.candidates.empty()) << c.name;
    EXPECT_EQ(testing::proposed(out.counters, RuleId::phone_nsn_v1), 0u) << c.name;
  }
}

TEST(CandidateNationalNumber, OneCandidatePerComponentPairIgnoringScopedIdentities) {
  // Side "card" spans two components (one account seen through two source
  // accounts): each pairs with the Telegram component once.
  SnapshotBuilder b;
  const auto telegram = b.identity("telegram", "user7");
  const auto card_a = b.identity("linkedin", "in:x", IdentityStrength::stable, 1);
  const auto card_b = b.identity("linkedin", "in:x", IdentityStrength::stable, 2);
  const auto parsed = b.identifier(IdentifierKind::phone, "+79161234567", "9161234567");
  const auto unparsed = b.identifier(IdentifierKind::phone, "unparsed:89161234567", "9161234567", true);
  b.observe(telegram, parsed);
  b.observe(card_a, unparsed);
  b.observe(card_a, parsed);  // same key also carries the parsed number
  b.observe(card_b, unparsed);
  auto out = run(b.snapshot(), propose_national_number_pairs);
  EXPECT_EQ(out.candidates.size(), 2u);
  EXPECT_EQ(testing::proposed(out.counters, RuleId::phone_nsn_v1), 2u);
}

// ---- Telegram ids and usernames listed on cards ---------------------------------

struct CardTelegramFixture {
  SnapshotBuilder b;
  std::uint32_t telegram = 0, card = 0;
  std::int64_t id = 0, o_telegram = 0, o_card = 0;
  explicit CardTelegramFixture(IdentifierKind kind, const char* value = "12345") {
    telegram = b.identity("telegram", "user12345");
    card = b.identity("address_book");
    id = b.identifier(kind, value);
    o_telegram = b.observe(telegram, id, Provenance::live);
    b.observation(o_telegram).own_user_id = std::string(value);
    o_card = b.observe(card, id, Provenance::archive);
    b.card(card, "contact-1", {o_card});
  }
};

TEST(CandidateCardTelegram, PairsTheCardWithTheTelegramAccount) {
  const std::pair<IdentifierKind, RuleId> cases[] = {
      {IdentifierKind::telegram_user, RuleId::address_book_telegram_user_v1},
      {IdentifierKind::telegram_username, RuleId::username_live_v2},
  };
  for (const auto& [kind, rule] : cases) {
    CardTelegramFixture f(kind);
    auto out = run(f.b.snapshot(), propose_card_listed_telegram_candidates);
    ASSERT_EQ(out.candidates.size(), 1u) << rule_id_text(rule);
    const auto& c = out.candidates[0];
    EXPECT_EQ(c.key.rule_id, rule);
    EXPECT_EQ(c.review_rank, 7000);
    EXPECT_EQ(c.reasons, std::vector{ReasonCode::shared_identifier});
    EXPECT_EQ(c.evidence_ids, (std::vector<std::int64_t>{f.id, f.o_telegram, f.o_card}));
    EXPECT_EQ(testing::proposed(out.counters, rule), 1u);
  }
}

TEST(CandidateCardTelegram, EachSideMustQualify) {
  struct Case {
    const char* name;
    const char* value;
    void (*arrange)(CardTelegramFixture&);
  };
  const Case cases[] = {
      {"leading zero is not canonical", "012345", [](CardTelegramFixture&) {}},
      {"zero is not a user id", "0", [](CardTelegramFixture&) {}},
      {"card observation ended",
       "12345", [](CardTelegramFixture& f) { f.b.observation(f.o_card).valid_to = kNow + kDay; }},
      {"card observation is live",
       "12345", [](CardTelegramFixture& f) { f.b.observation(f.o_card).provenance = Provenance::live; }},
      {"observation not on the card",
       "12345", [](CardTelegramFixture& f) { f.b.snapshot().address_book_cards[0].observation_ids.clear(); }},
      {"the owner's own card",
       "12345", [](CardTelegramFixture& f) { f.b.snapshot().address_book_cards[0].is_me = true; }},
      {"telegram observation by the owner",
       "12345", [](CardTelegramFixture& f) { f.b.observation(f.o_telegram).provenance = Provenance::owner; }},
      {"telegram account of another user",
       "12345", [](CardTelegramFixture& f) { f.b.at(f.telegram).external_id = "user123456"; }},
      {"id not seen on its own account",
       "12345", [](CardTelegramFixture& f) { f.b.observation(f.o_telegram).own_user_id.reset(); }},
      {"telegram side not stable",
       "12345", [](CardTelegramFixture& f) { f.b.at(f.telegram).strength = IdentityStrength::handle; }},
  };
  for (const auto& c : cases) {
    CardTelegramFixture f(IdentifierKind::telegram_user, c.value);
    c.arrange(f);
    auto out = run(f.b.snapshot(), propose_card_listed_telegram_candidates);
    EXPECT_TRUE(out.candidates.empty()) << c.name;
  }
  // Without the "user" prefix the account still names the id.
  CardTelegramFixture plain(IdentifierKind::telegram_user);
  plain.b.at(plain.telegram).external_id = "12345";
  EXPECT_EQ(run(plain.b.snapshot(), propose_card_listed_telegram_candidates).candidates.size(), 1u);
}

TEST(CandidateCardTelegram, SkipsIdentifiersTouchingMoreThanFiftyComponents) {
  for (int cards : {49, 50}) {
    // One Telegram component plus `cards` card components.
    SnapshotBuilder b;
    const auto telegram = b.identity("telegram", "user9");
    const auto id = b.identifier(IdentifierKind::telegram_username, "ivan");
    b.observe(telegram, id, Provenance::live);
    for (int k = 0; k < cards; ++k) {
      const auto card = b.identity("address_book", "", IdentityStrength::stable, 77);
      b.card(card, "contact", {b.observe(card, id, Provenance::archive)});
    }
    auto out = run(b.snapshot(), propose_card_listed_telegram_candidates);
    EXPECT_EQ(out.candidates.size(), cards == 49 ? 49u : 0u) << cards;
  }
}

// ---- Telegram username handles --------------------------------------------------

TEST(CandidateTelegramHandle, PairsTheHandleWithALiveObservationWithin180Days) {
  struct Case {
    std::int64_t apart;
    bool paired;
  };
  const Case cases[] = {{180 * kDay, true}, {180 * kDay + 1, false}, {181 * kDay, false}, {-180 * kDay, true}};
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto handle = b.identity("telegram", "username:ivan", IdentityStrength::handle);
    b.at(handle).seen_at = kNow - 200 * kDay;
    const auto other = b.identity("telegram", "user5");
    const auto id = b.identifier(IdentifierKind::telegram_username, "ivan");
    const auto o = b.observe(other, id, Provenance::live, kNow - 200 * kDay + c.apart);
    auto out = run(b.snapshot(), propose_telegram_handle_candidates);
    ASSERT_EQ(out.candidates.size(), c.paired ? 1u : 0u) << c.apart;
    if (!c.paired) continue;
    EXPECT_EQ(out.candidates[0].key.rule_id, RuleId::username_live_v2);
    EXPECT_EQ(out.candidates[0].review_rank, 8000);
    EXPECT_EQ(out.candidates[0].reasons, std::vector{ReasonCode::shared_identifier});
    EXPECT_EQ(out.candidates[0].evidence_ids, (std::vector<std::int64_t>{id, o}));
  }
}

TEST(CandidateTelegramHandle, TakesTheNearestObservationOfEachComponent) {
  // One component holds three live observations around seen_at; the nearest
  // (ties to the lower observation id) is the evidence.
  struct Case {
    const char* name;
    std::int64_t times[3];  // observed_at offsets from seen_at of the three observations
    int expected;           // index of the observation taken
  };
  const Case cases[] = {
      {"nearest below", {-10, 30, -400}, 0},
      {"nearest above", {-50, 30, -400}, 1},
      {"tie goes to the lower id", {-30, 30, -400}, 0},
      {"tie goes to the lower id above", {30, -30, 500}, 0},
      {"equal times below: lowest id", {-400, -5, -5}, 1},
      {"all before", {-300, -200, -100}, 2},
      {"all after", {300, 200, 100}, 2},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const std::int64_t seen = kNow - 100 * kDay;
    const auto handle = b.identity("telegram", "username:ivan", IdentityStrength::handle);
    b.at(handle).seen_at = seen;
    const auto a = b.identity("telegram", "user5");
    const auto d = b.identity("whatsapp", "", IdentityStrength::handle);
    const auto id = b.identifier(IdentifierKind::telegram_username, "ivan");
    std::int64_t observations[3];
    for (int k = 0; k < 3; ++k) {
      observations[k] = b.observe(k == 0 ? a : d, id, Provenance::live, seen + c.times[k]);
    }
    auto out = run(b.snapshot(), propose_telegram_handle_candidates,
                   [&](CandidateContext& context) { testing::join(context, b.snapshot(), {a, d}); });
    ASSERT_EQ(out.candidates.size(), 1u) << c.name;
    EXPECT_EQ(out.candidates[0].evidence_ids, (std::vector<std::int64_t>{id, observations[c.expected]})) << c.name;
  }
}

TEST(CandidateTelegramHandle, IgnoresObservationsThatCannotSpeakForNow) {
  struct Case {
    const char* name;
    Provenance provenance;
    std::optional<std::int64_t> observed_at;
    std::optional<std::int64_t> valid_to;
    bool in_handle_component;
    bool paired;
  };
  const Case cases[] = {
      {"live, current", Provenance::live, kNow - kDay, std::nullopt, false, true},
      {"ends now", Provenance::live, kNow - kDay, kNow, false, true},
      {"ended", Provenance::live, kNow - kDay, kNow - 1, false, false},
      {"archive", Provenance::archive, kNow - kDay, std::nullopt, false, false},
      {"unknown time", Provenance::live, std::nullopt, std::nullopt, false, false},
      {"same component as the handle", Provenance::live, kNow - kDay, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto handle = b.identity("telegram", "username:ivan", IdentityStrength::handle);
    b.at(handle).seen_at = kNow - kDay;
    const auto other = b.identity("telegram", "user5");
    const auto id = b.identifier(IdentifierKind::telegram_username, "ivan");
    b.observe(other, id, c.provenance, c.observed_at, c.valid_to);
    auto out = run(b.snapshot(), propose_telegram_handle_candidates, [&](CandidateContext& context) {
      if (c.in_handle_component) testing::join(context, b.snapshot(), {handle, other});
    });
    EXPECT_EQ(out.candidates.size(), c.paired ? 1u : 0u) << c.name;
  }
  // A handle without a known time is never paired.
  SnapshotBuilder b;
  b.identity("telegram", "username:ivan", IdentityStrength::handle);
  const auto other = b.identity("telegram", "user5");
  const auto id = b.identifier(IdentifierKind::telegram_username, "ivan");
  b.observe(other, id, Provenance::live, kNow - kDay);
  EXPECT_TRUE(run(b.snapshot(), propose_telegram_handle_candidates).candidates.empty());
}

}  // namespace
}  // namespace velk::identity
