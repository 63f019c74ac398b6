#include "identity-resolution/src/resolver/shared_identifier_rules.h"

#include "identity-resolution/tests/candidate_test_support.h"

#include <gtest/gtest.h>

namespace velk::identity {
namespace {

using testing::kDay;
using testing::kNow;
using testing::SnapshotBuilder;

struct PassRun {
  CandidateContext context;
  ResolutionCounters counters;
  std::vector<MergeCandidate> candidates;
  SharedIdentifierPassResult result;
};

// Runs the shared-identifier pass; `arrange` may settle components first.
template <typename Arrange>
PassRun run_pass(IdentitySnapshot& snapshot, Arrange arrange) {
  PassRun run;
  run.context = make_candidate_context(snapshot);
  arrange(run.context);
  CandidateRecorder recorder(snapshot, run.context);
  run.result = run_shared_identifier_pass(snapshot, run.context, recorder, run.counters);
  run.candidates = recorder.candidates();
  return run;
}

PassRun run_pass(IdentitySnapshot& snapshot) {
  return run_pass(snapshot, [](CandidateContext&) {});
}

using Reasons = std::vector<ReasonCode>;
constexpr auto R0 = ReasonCode::shared_identifier;
constexpr auto R1 = ReasonCode::exact_name;
constexpr auto R4 = ReasonCode::stale_observation;
constexpr auto R5 = ReasonCode::possibly_reassigned;
constexpr auto R6 = ReasonCode::unparsed_national_number;

TEST(CandidateSharedIdentifier, RuleRankAndReasonsByKind) {
  struct Case {
    const char* name;
    IdentifierKind kind;
    const char* value;
    std::optional<std::int64_t> second_valid_to;  // the second observation's end
    std::int64_t apart_seconds;                    // observed_at distance of the two
    bool labels_agree;
    RuleId rule;
    std::uint16_t rank;
    Reasons reasons;
  };
  const Case cases[] = {
      {"phone with +", IdentifierKind::phone, "+79161234567", std::nullopt, 0, false, RuleId::phone_v1, 8500, {R0}},
      {"phone with + ended", IdentifierKind::phone, "+79161234567", kNow - 1, 0, false, RuleId::phone_v1, 6000,
       {R0, R4}},
      {"phone without +", IdentifierKind::phone, "unparsed:89161234567", std::nullopt, 0, false,
       RuleId::phone_nsn_v1, 7500, {R0, R6}},
      {"phone without +, labels agree", IdentifierKind::phone, "unparsed:89161234567", std::nullopt, 0, true,
       RuleId::phone_nsn_v1, 8500, {R0, R1, R6}},
      {"phone without +, ended, labels agree", IdentifierKind::phone, "unparsed:89161234567", kNow - 1, 0, true,
       RuleId::phone_nsn_v1, 8500, {R0, R1, R4, R6}},
      {"ending now is not ended", IdentifierKind::phone, "+79161234567", kNow, 0, false, RuleId::phone_v1, 8500,
       {R0}},
      {"email", IdentifierKind::email, "a@example.com", std::nullopt, 0, true, RuleId::strong_identifier_v1, 9000,
       {R0}},
      {"linkedin 366 days apart", IdentifierKind::linkedin_url, "https://www.linkedin.com/in/a", std::nullopt,
       366 * kDay, false, RuleId::strong_identifier_v1, 9000, {R0, R5}},
      {"linkedin 365 days apart", IdentifierKind::linkedin_url, "https://www.linkedin.com/in/a", std::nullopt,
       365 * kDay, false, RuleId::strong_identifier_v1, 9000, {R0}},
      {"x profile 366 days apart", IdentifierKind::twitter_user_url, "https://x.com/a", std::nullopt, 366 * kDay,
       false, RuleId::strong_identifier_v1, 9000, {R0}},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto a = b.identity("address_book");
    const auto other = b.identity("whatsapp", "", IdentityStrength::handle);
    if (c.labels_agree) {
      b.at(a).label = "Ivan Petrov";
      b.at(other).label = "Petrov Ivan";
    } else {
      b.at(a).label = "Ivan Petrov";
      b.at(other).label = "Ivan Sidorov";
    }
    const auto id = b.identifier(c.kind, c.value);
    const auto o1 = b.observe(a, id, Provenance::archive, kNow - 400 * kDay);
    const auto o2 = b.observe(other, id, Provenance::live, kNow - 400 * kDay + c.apart_seconds, c.second_valid_to);
    auto run = run_pass(b.snapshot());
    ASSERT_EQ(run.candidates.size(), 1u) << c.name;
    const auto& got = run.candidates[0];
    EXPECT_EQ(got.key.rule_id, c.rule) << c.name;
    EXPECT_EQ(got.review_rank, c.rank) << c.name;
    EXPECT_EQ(got.reasons, c.reasons) << c.name;
    EXPECT_EQ(got.evidence_ids, (std::vector<std::int64_t>{id, o1, o2})) << c.name;
    EXPECT_EQ(testing::proposed(run.counters, c.rule), 1u) << c.name;
  }
}

TEST(CandidateSharedIdentifier, FiftyIdentityKeysArePairedFiftyOneAreNot) {
  for (int keys : {50, 51}) {
    SnapshotBuilder b;
    const auto id = b.identifier(IdentifierKind::email, "team@example.com");
    for (int k = 0; k < keys; ++k) b.observe(b.identity("gmail", "", IdentityStrength::handle), id);
    auto run = run_pass(b.snapshot());
    if (keys == 50) {
      EXPECT_EQ(run.candidates.size(), 50u * 49u / 2u);
      EXPECT_EQ(run.counters.run.identifiers_shared_over_50, 0u);
    } else {
      EXPECT_TRUE(run.candidates.empty());
      EXPECT_EQ(run.counters.run.identifiers_shared_over_50, 1u);
    }
  }
}

TEST(CandidateSharedIdentifier, OneAccountSeenTwiceIsOneKey) {
  SnapshotBuilder b;
  const auto first = b.identity("linkedin", "in:ivan", IdentityStrength::stable, 1);
  const auto second = b.identity("linkedin", "in:ivan", IdentityStrength::stable, 2);
  const auto id = b.identifier(IdentifierKind::email, "ivan@example.com");
  b.observe(first, id);
  b.observe(second, id);
  auto run = run_pass(b.snapshot());
  EXPECT_TRUE(run.candidates.empty());
  EXPECT_EQ(testing::proposed(run.counters, RuleId::strong_identifier_v1), 0u);
}

TEST(CandidateSharedIdentifier, SkipsPairsNotWorthAsking) {
  struct Case {
    const char* name;
    void (*arrange)(SnapshotBuilder&, std::int64_t identifier);
    void (*settle)(CandidateContext&, const IdentitySnapshot&);
    std::uint64_t proposed;
  };
  const auto nothing = [](CandidateContext&, const IdentitySnapshot&) {};
  const Case cases[] = {
      {"one component", [](SnapshotBuilder&, std::int64_t) {},
       [](CandidateContext& c, const IdentitySnapshot& s) { testing::join(c, s, {0, 1}); }, 0},
      {"a side kept by the owner", [](SnapshotBuilder&, std::int64_t) {},
       [](CandidateContext& c, const IdentitySnapshot& s) { testing::make_owner(c, s, {1}, 99); }, 0},
      {"policy generic", [](SnapshotBuilder& b, std::int64_t id) { b.identifier_at(id).policy_generic = true; },
       nothing, 0},
      {"email ended on one side",
       [](SnapshotBuilder& b, std::int64_t) { b.observation(testing::kFirstObservationId + 1).valid_to = kNow - 1; }, nothing, 0},
      {"plain pair", [](SnapshotBuilder&, std::int64_t) {}, nothing, 1},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto a = b.identity("gmail", "", IdentityStrength::handle);
    const auto other = b.identity("linkedin", "", IdentityStrength::handle);
    const auto id = b.identifier(IdentifierKind::email, "ivan@example.com");
    b.observe(a, id);
    b.observe(other, id);
    c.arrange(b, id);
    auto run = run_pass(b.snapshot(), [&](CandidateContext& context) { c.settle(context, b.snapshot()); });
    EXPECT_EQ(testing::proposed(run.counters, RuleId::strong_identifier_v1), c.proposed) << c.name;
    EXPECT_EQ(run.candidates.size(), c.proposed) << c.name;
  }
}

TEST(CandidateSharedIdentifier, TelegramUserIdPairsOnlyOwnAccountsOnTelegram) {
  // The id counts only where it was seen on the user's own account, and a
  // counted pair is dropped unless both identities are on Telegram. Two
  // stable Telegram accounts carrying one id make it generic instead.
  struct Case {
    const char* name;
    const char* second_platform;
    bool second_own;
    std::uint64_t proposed;
    bool generic;
  };
  const Case cases[] = {
      {"two telegram accounts", "telegram", true, 0, true},
      {"second not own", "whatsapp", false, 0, false},
      {"second own but not on telegram", "whatsapp", true, 1, false},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto first = b.identity("telegram", "user42", IdentityStrength::stable, 1);
    const auto second = b.identity(c.second_platform, "42", IdentityStrength::stable, 2);
    const auto id = b.identifier(IdentifierKind::telegram_user, "42");
    b.observation(b.observe(first, id)).own_user_id = "42";
    const auto o = b.observe(second, id);
    if (c.second_own) b.observation(o).own_user_id = "42";
    auto run = run_pass(b.snapshot());
    EXPECT_EQ(testing::proposed(run.counters, RuleId::strong_identifier_v1), c.proposed) << c.name;
    EXPECT_EQ(run.result.generic.generic_by_frequency_at(0), c.generic) << c.name;
    EXPECT_TRUE(run.candidates.empty()) << c.name;
  }
}

TEST(CandidateSharedIdentifier, ChoosesTheEarliestCurrentObservationOfAKey) {
  // Two identities of one account form one key; the key offers its earliest
  // observation that has not ended (an unknown time counts as earliest).
  SnapshotBuilder b;
  const auto first = b.identity("linkedin", "in:ivan", IdentityStrength::stable, 1);
  const auto second = b.identity("linkedin", "in:ivan", IdentityStrength::stable, 2);
  const auto other = b.identity("gmail", "", IdentityStrength::handle);
  const auto id = b.identifier(IdentifierKind::email, "ivan@example.com");
  b.observe(first, id, Provenance::live, kNow - 10 * kDay, kNow - 5 * kDay);  // ended
  b.observe(first, id, Provenance::live, kNow - 3 * kDay);
  const auto unknown_time = b.observe(second, id, Provenance::live, std::nullopt);
  const auto o_other = b.observe(other, id);
  auto run = run_pass(b.snapshot());
  ASSERT_EQ(run.candidates.size(), 1u);
  EXPECT_EQ(run.candidates[0].evidence_ids, (std::vector<std::int64_t>{id, unknown_time, o_other}));
  EXPECT_EQ(run.candidates[0].review_rank, 9000);
}

TEST(CandidateSharedIdentifier, FrequencyGenericUpdatesOnlyWhenTheStateChanges) {
  // Identifier 1: two stable Telegram accounts observe it (generic).
  // Identifier 2: one contact observes it (not generic).
  // Identifier 3: nobody observes it.
  struct Case {
    bool stored[3];
    std::vector<FrequencyGenericUpdate> expected;
  };
  const Case cases[] = {
      {{false, false, false}, {{1, true}}},
      {{true, false, false}, {}},
      {{true, true, true}, {{2, false}, {3, false}}},
      {{false, true, false}, {{1, true}, {2, false}}},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto tg1 = b.identity("telegram", "user1");
    const auto tg2 = b.identity("telegram", "user2");
    const auto card = b.identity("address_book");
    const auto shared = b.identifier(IdentifierKind::phone, "+79160000001");
    const auto single = b.identifier(IdentifierKind::phone, "+79160000002");
    b.identifier(IdentifierKind::phone, "+79160000003");
    b.observe(tg1, shared);
    b.observe(tg2, shared);
    b.observe(card, single);
    for (int i = 0; i < 3; ++i) b.identifier_at(i + 1).frequency_generic = c.stored[i];
    auto run = run_pass(b.snapshot());
    EXPECT_EQ(run.result.frequency_generic_updates, c.expected);
    EXPECT_TRUE(run.result.generic.generic_by_frequency_at(0));
    EXPECT_FALSE(run.result.generic.generic_by_frequency_at(1));
    EXPECT_EQ(run.counters.run.frequency_generic_identifiers, 1u);
    EXPECT_TRUE(run.candidates.empty());  // a generic identifier pairs nobody
  }
}

}  // namespace
}  // namespace velk::identity
