#include "identity-resolution/src/resolver/scoped_email_rule.h"

#include "identity-resolution/src/resolver/shared_identifier_rules.h"
#include "identity-resolution/tests/candidate_test_support.h"

#include <gtest/gtest.h>

namespace velk::identity {
namespace {

using testing::kDay;
using testing::kNow;
using testing::SnapshotBuilder;

struct ScopedRun {
  ResolutionCounters counters;
  std::vector<MergeCandidate> candidates;
};

// The shared-identifier pass (for the generic set) and then the scoped
// e-mail rule; returns only this rule's candidates. With `one_recorder` the
// two share the recorder as in a full run, so the rule sees the pass's
// candidates as earlier proposals.
template <typename Settle>
ScopedRun run_rules(IdentitySnapshot& snapshot, Settle settle, bool one_recorder = false) {
  ScopedRun out;
  CandidateContext context = make_candidate_context(snapshot);
  settle(context);
  CandidateRecorder recorder(snapshot, context);
  CandidateRecorder shared_recorder(snapshot, context);
  ResolutionCounters shared_counters;
  const auto shared =
      run_shared_identifier_pass(snapshot, context, one_recorder ? recorder : shared_recorder, shared_counters);
  propose_scoped_email_candidates(snapshot, context, shared.generic, recorder, out.counters);
  out.candidates = testing::of_rule(recorder.candidates(), RuleId::scoped_email_v1);
  return out;
}

ScopedRun run_rules(IdentitySnapshot& snapshot) {
  return run_rules(snapshot, [](CandidateContext&) {});
}

std::uint32_t mailbox(SnapshotBuilder& b, std::int64_t account) {
  return b.identity("gmail", "scoped:mailbox:ivan@example.com", IdentityStrength::scoped, account);
}

TEST(CandidateScopedEmail, PairsAMailboxWithAnIdentityOfAnotherSource) {
  SnapshotBuilder b;
  const auto box = mailbox(b, 1);
  const auto profile = b.identity("linkedin", "in:ivan", IdentityStrength::stable);
  const auto id = b.identifier(IdentifierKind::email, "ivan@example.com");
  const auto o_box = b.observe(box, id, Provenance::live, kNow - kDay);
  const auto o_profile = b.observe(profile, id, Provenance::archive, kNow - 2 * kDay);
  auto out = run_rules(b.snapshot());
  ASSERT_EQ(out.candidates.size(), 1u);
  const auto& c = out.candidates[0];
  EXPECT_EQ(c.review_rank, 8000);
  EXPECT_EQ(c.reasons, std::vector{ReasonCode::shared_identifier});
  EXPECT_EQ(c.evidence_ids, (std::vector<std::int64_t>{id, o_box, o_profile}));
  EXPECT_EQ(testing::proposed(out.counters, RuleId::scoped_email_v1), 1u);
}

TEST(CandidateScopedEmail, ProposesNothingWithoutBothSides) {
  struct Case {
    const char* name;
    const char* first_platform;
    IdentityStrength first_strength;
    const char* first_external_id;
    const char* second_platform;
    const char* second_external_id;
  };
  const Case cases[] = {
      {"two mailboxes", "gmail", IdentityStrength::scoped, "scoped:mailbox:a", "gmail", "scoped:mailbox:b"},
      {"mailbox and another gmail identity", "gmail", IdentityStrength::scoped, "scoped:mailbox:a", "gmail",
       "thread:7"},
      {"no mailbox", "linkedin", IdentityStrength::stable, "in:ivan", "facebook", "fb:1"},
      {"scoped but not a mailbox", "gmail", IdentityStrength::scoped, "scoped:thread:a", "linkedin", "in:x"},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto first = b.identity(c.first_platform, c.first_external_id, c.first_strength);
    const auto second = b.identity(c.second_platform, c.second_external_id, IdentityStrength::scoped);
    const auto id = b.identifier(IdentifierKind::email, "ivan@example.com");
    b.observe(first, id);
    b.observe(second, id);
    EXPECT_TRUE(run_rules(b.snapshot()).candidates.empty()) << c.name;
  }
}

TEST(CandidateScopedEmail, TakesTheLatestCurrentObservationOfEachComponent) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> times[2];   // observed_at of the two profile observations
    std::optional<std::int64_t> ends[2];    // their valid_to
    int expected;                           // -1: no candidate
  };
  const Case cases[] = {
      {"latest wins", {kNow - 5 * kDay, kNow - 2 * kDay}, {std::nullopt, std::nullopt}, 1},
      {"unknown time counts as earliest", {kNow - 5 * kDay, std::nullopt}, {std::nullopt, std::nullopt}, 0},
      {"equal times: lower id", {kNow - kDay, kNow - kDay}, {std::nullopt, std::nullopt}, 0},
      {"ended one is skipped", {kNow - 5 * kDay, kNow - 2 * kDay}, {std::nullopt, kNow - 1}, 0},
      {"ending now still counts", {kNow - 5 * kDay, kNow - 2 * kDay}, {std::nullopt, kNow}, 1},
      {"every one ended", {kNow - 5 * kDay, kNow - 2 * kDay}, {kNow - 1, kNow - 1}, -1},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto box = mailbox(b, 1);
    const auto profile = b.identity("linkedin", "in:ivan", IdentityStrength::stable);
    const auto id = b.identifier(IdentifierKind::email, "ivan@example.com");
    const auto o_box = b.observe(box, id, Provenance::live, kNow - kDay);
    std::int64_t o[2];
    for (int k = 0; k < 2; ++k) o[k] = b.observe(profile, id, Provenance::live, c.times[k], c.ends[k]);
    auto out = run_rules(b.snapshot());
    if (c.expected < 0) {
      EXPECT_TRUE(out.candidates.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(out.candidates.size(), 1u) << c.name;
    EXPECT_EQ(out.candidates[0].evidence_ids, (std::vector<std::int64_t>{id, o_box, o[c.expected]})) << c.name;
  }
}

TEST(CandidateScopedEmail, AddsComponentsTheSharedPassDidNotPair) {
  // One LinkedIn account seen through two source accounts sits in two
  // components; the shared-identifier pass pairs its key once, this rule
  // pairs the mailbox with each component and adds the one left over.
  SnapshotBuilder b;
  const auto box = mailbox(b, 1);
  const auto first = b.identity("linkedin", "in:ivan", IdentityStrength::stable, 2);
  const auto second = b.identity("linkedin", "in:ivan", IdentityStrength::stable, 3);
  const auto id = b.identifier(IdentifierKind::email, "ivan@example.com");
  b.observe(box, id);
  b.observe(first, id);
  const auto o_second = b.observe(second, id);
  auto out = run_rules(b.snapshot(), [](CandidateContext&) {}, true);
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(out.candidates[0].key.side_b.id, b.snapshot().identities[second].id);
  EXPECT_EQ(out.candidates[0].evidence_ids.back(), o_second);
}

TEST(CandidateScopedEmail, FiftyAccountsArePairedFiftyOneAreNot) {
  for (int others : {49, 50}) {
    SnapshotBuilder b;
    const auto id = b.identifier(IdentifierKind::email, "ivan@example.com");
    b.observe(mailbox(b, 1), id);
    // Non-stable identities each count as an account of their own and do
    // not make the address generic.
    for (int k = 0; k < others; ++k) b.observe(b.identity("mail", "", IdentityStrength::handle), id);
    auto out = run_rules(b.snapshot());
    EXPECT_EQ(out.candidates.size(), others == 49 ? 49u : 0u) << others + 1 << " accounts";
  }
}

TEST(CandidateScopedEmail, HonoursGenericOwnerAndEarlierRules) {
  struct Case {
    const char* name;
    void (*arrange)(SnapshotBuilder&, std::int64_t identifier);
    void (*settle)(CandidateContext&, const IdentitySnapshot&);
    bool one_recorder;
    bool proposed;
  };
  const auto nothing_arranged = [](SnapshotBuilder&, std::int64_t) {};
  const auto nothing_settled = [](CandidateContext&, const IdentitySnapshot&) {};
  const Case cases[] = {
      {"plain", nothing_arranged, nothing_settled, false, true},
      {"role mailbox", [](SnapshotBuilder& b, std::int64_t id) { b.identifier_at(id).policy_generic = true; },
       nothing_settled, false, false},
      {"generic by frequency",
       [](SnapshotBuilder& b, std::int64_t id) { b.observe(b.identity("linkedin", "in:other"), id); },
       nothing_settled, false, false},
      {"a side kept by the owner", nothing_arranged,
       [](CandidateContext& c, const IdentitySnapshot& s) { testing::make_owner(c, s, {1}, 70); }, false, false},
      {"one component", nothing_arranged,
       [](CandidateContext& c, const IdentitySnapshot& s) { testing::join(c, s, {0, 1}); }, false, false},
      // In a full run the shared-identifier pass has already paired the
      // address itself under "R3.strong_identifier.v1".
      {"already proposed by an earlier rule", nothing_arranged, nothing_settled, true, false},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto box = mailbox(b, 1);
    const auto profile = b.identity("linkedin", "in:ivan", IdentityStrength::stable);
    const auto id = b.identifier(IdentifierKind::email, "ivan@example.com");
    b.observe(box, id);
    b.observe(profile, id);
    c.arrange(b, id);
    auto out = run_rules(
        b.snapshot(), [&](CandidateContext& context) { c.settle(context, b.snapshot()); }, c.one_recorder);
    EXPECT_EQ(out.candidates.size(), c.proposed ? 1u : 0u) << c.name;
    EXPECT_EQ(testing::proposed(out.counters, RuleId::scoped_email_v1), c.proposed ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace velk::identity
