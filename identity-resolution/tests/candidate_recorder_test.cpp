#include "identity-resolution/src/resolver/candidate_recorder.h"

#include "identity-resolution/tests/candidate_test_support.h"

#include <gtest/gtest.h>

namespace velk::identity {
namespace {

using testing::SnapshotBuilder;

constexpr CandidateSide person(std::int64_t id) { return {CandidateSide::Kind::person, id}; }
constexpr CandidateSide fresh(std::int64_t id) { return {CandidateSide::Kind::new_component, id}; }

struct Fixture {
  SnapshotBuilder builder;
  CandidateContext context;
  explicit Fixture(int identities) {
    for (int i = 0; i < identities; ++i) builder.identity("telegram");
    context = make_candidate_context(builder.snapshot());
  }
  const IdentitySnapshot& snapshot() { return builder.snapshot(); }
};

TEST(CandidateRecorder, DropsPairsThatMustNeverBeProposed) {
  struct Case {
    const char* name;
    void (*arrange)(Fixture&);
    bool recorded;
  };
  const Case cases[] = {
      {"separate components", [](Fixture&) {}, true},
      {"one component", [](Fixture& f) { testing::join(f.context, f.snapshot(), {0, 1}); }, false},
      {"two components keeping one person",
       [](Fixture& f) {
         testing::join(f.context, f.snapshot(), {0}, 7);
         testing::join(f.context, f.snapshot(), {1}, 7);
       },
       false},
      {"components declared apart", [](Fixture& f) { f.context.conflicting_roots.insert({0, 1}); }, false},
      {"another pair declared apart", [](Fixture& f) { f.context.conflicting_roots.insert({0, 2}); }, true},
  };
  for (const auto& c : cases) {
    Fixture f(3);
    c.arrange(f);
    CandidateRecorder recorder(f.snapshot(), f.context);
    recorder.record(1, 0, RuleId::phone_v1, 8500, {ReasonCode::shared_identifier}, {1});
    EXPECT_EQ(recorder.size(), c.recorded ? 1u : 0u) << c.name;
  }
}

TEST(CandidateRecorder, NormalisesReasonsEvidenceAndSideOrder) {
  Fixture f(3);
  testing::join(f.context, f.snapshot(), {2}, 5);  // keeps person 5: sorts before any new component
  testing::join(f.context, f.snapshot(), {0, 1});  // a new component anchored on identity 1
  CandidateRecorder recorder(f.snapshot(), f.context);
  recorder.record(1, 2, RuleId::strong_identifier_v1, 9000,
                  {ReasonCode::stale_observation, ReasonCode::shared_identifier, ReasonCode::stale_observation},
                  {9, 3, 9, 1});
  const auto candidates = recorder.candidates();
  ASSERT_EQ(candidates.size(), 1u);
  const auto& c = candidates[0];
  EXPECT_EQ(c.key.side_a, person(5));
  EXPECT_EQ(c.key.side_b, fresh(1));
  EXPECT_EQ(c.key.anchor_a, 3);  // the identity keeping person 5
  EXPECT_EQ(c.key.anchor_b, 1);  // the first identity of the joined component
  EXPECT_EQ(c.reasons, (std::vector{ReasonCode::shared_identifier, ReasonCode::stale_observation}));
  EXPECT_EQ(c.evidence_ids, (std::vector<std::int64_t>{1, 3, 9}));
  const auto& stored = recorder.proposals().begin()->second;
  EXPECT_EQ(stored.identity_a, 3);
  EXPECT_EQ(stored.identity_b, 2);
  EXPECT_FALSE(stored.name_rule);
}

TEST(CandidateRecorder, OwnerComponentAlwaysCarriesIsThisYou) {
  for (std::uint32_t owner_side : {0u, 1u}) {
    Fixture f(2);
    testing::make_owner(f.context, f.snapshot(), {owner_side}, 1);
    CandidateRecorder recorder(f.snapshot(), f.context);
    recorder.record(0, 1, RuleId::name_only_v2, 4000, {ReasonCode::exact_name}, {});
    ASSERT_EQ(recorder.size(), 1u);
    EXPECT_EQ(recorder.candidates()[0].reasons, (std::vector{ReasonCode::exact_name, ReasonCode::is_this_you}))
        << "owner at position " << owner_side;
  }
}

TEST(CandidateRecorder, KeepsOneProposalPerPairAndRule) {
  // Identities 1 and 2 form one component, 3 and 4 another: every pair of
  // them lands on the same key.
  struct Case {
    const char* name;
    std::uint16_t second_rank;
    std::uint32_t second_i, second_j;
    bool second_wins;
  };
  const Case cases[] = {
      {"higher rank wins", 9000, 1, 3, true},
      {"lower rank loses", 7000, 0, 2, false},
      {"equal rank, smaller ids win", 8000, 0, 2, true},
      {"equal rank, larger ids lose", 8000, 1, 3, false},
  };
  for (const auto& c : cases) {
    Fixture f(4);
    testing::join(f.context, f.snapshot(), {0, 1});
    testing::join(f.context, f.snapshot(), {2, 3});
    CandidateRecorder recorder(f.snapshot(), f.context);
    recorder.record(1, 2, RuleId::phone_v1, 8000, {ReasonCode::shared_identifier}, {100});
    recorder.record(c.second_i, c.second_j, RuleId::phone_v1, c.second_rank,
                    {ReasonCode::shared_identifier, ReasonCode::stale_observation}, {200});
    ASSERT_EQ(recorder.size(), 1u) << c.name;
    const auto& stored = recorder.proposals().begin()->second;
    // The loser's reasons and evidence are never merged in.
    EXPECT_EQ(stored.evidence_ids, (std::vector<std::int64_t>{c.second_wins ? 200 : 100})) << c.name;
    EXPECT_EQ(stored.reasons.size(), c.second_wins ? 2u : 1u) << c.name;
  }
  // Another rule for the same pair is a separate entry.
  Fixture f(2);
  CandidateRecorder recorder(f.snapshot(), f.context);
  recorder.record(0, 1, RuleId::phone_v1, 8500, {}, {});
  recorder.record(0, 1, RuleId::name_only_v2, 4000, {}, {});
  EXPECT_EQ(recorder.size(), 2u);
  EXPECT_EQ(recorder.proposed_side_pairs().size(), 1u);
}

TEST(CandidateRecorder, NameRuleIdsAreExactlyTheSix) {
  const std::pair<const char*, bool> cases[] = {
      {"R5.address_book_name.v1", true}, {"R5.address_book_name.v2", true}, {"R8.name_only.v1", true},
      {"R8.name_only.v2", true},         {"R9.name_translit.v1", true},     {"R9.name_translit.v2", true},
      {"R9.name_translit.v3", false},    {"r8.name_only.v2", false},        {"R3.phone.v1", false},
      {"R4.username_live.v2", false},    {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_name_rule_id(text), expected) << text;
  EXPECT_TRUE(is_name_rule(RuleId::name_translit_v2));
  EXPECT_FALSE(is_name_rule(RuleId::scoped_email_v1));
}

TEST(CandidateRecorder, IdentityKeysCollapseOneAccountSeenTwice) {
  SnapshotBuilder b;
  const auto stable_a = b.identity("telegram", "user5", IdentityStrength::stable, 1);
  const auto stable_b = b.identity("telegram", "user5", IdentityStrength::stable, 2);
  const auto other_platform = b.identity("whatsapp", "user5");
  const auto mailbox_a =
      b.identity("gmail", "scoped:mailbox:x", IdentityStrength::scoped);
  const auto mailbox_b =
      b.identity("gmail", "scoped:mailbox:x", IdentityStrength::scoped);
  const auto handle_a = b.identity("telegram", "username:x", IdentityStrength::handle);
  const auto handle_b = b.identity("telegram", "username:x", IdentityStrength::handle);
  const auto bare_prefix =
      b.identity("gmail", "scoped:mailbox:", IdentityStrength::scoped);
  const auto not_mailbox =
      b.identity("gmail", "scoped:thread:x", IdentityStrength::scoped);
  const auto other_mail =
      b.identity("mail", "scoped:mailbox:x", IdentityStrength::scoped);
  const auto& ids = b.snapshot().identities;
  const auto key = [&](std::uint32_t p) { return candidate_identity_key(ids[p]); };
  EXPECT_EQ(key(stable_a), key(stable_b));
  EXPECT_NE(key(stable_a), key(other_platform));
  EXPECT_EQ(key(mailbox_a), key(mailbox_b));
  EXPECT_NE(key(handle_a), key(handle_b));
  EXPECT_TRUE(key(bare_prefix).by_account);  // 15 bytes: longer than 14
  EXPECT_FALSE(key(not_mailbox).by_account);
  EXPECT_FALSE(key(other_mail).by_account);
}

}  // namespace
}  // namespace velk::identity
