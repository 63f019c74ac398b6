#include "identity-resolution/src/resolver/resolution_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace velk::identity {
namespace {

TEST(RuleIds, EveryTextRoundTripsAndLegacyTextsAreFlagged) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kRuleIdCount; ++i) {
    auto rule = static_cast<RuleId>(i);
    auto text = rule_id_text(rule);
    EXPECT_TRUE(seen.insert(text).second) << text;
    EXPECT_EQ(known_rule_id(text), rule) << text;
    EXPECT_TRUE(is_system_link_rule_text(text));
  }
  EXPECT_EQ(rule_id_text(RuleId::address_book_card_v1), "R10.address_book_card.v1");
  EXPECT_EQ(rule_id_text(RuleId::owner_cohort_replay_v1), "system.owner_cohort_replay.v1");
  EXPECT_EQ(known_rule_id("R8.name_only.v1"), RuleId::name_only_v1);
  EXPECT_TRUE(is_legacy_rule_id(RuleId::name_only_v1));
  EXPECT_FALSE(is_legacy_rule_id(RuleId::name_only_v2));
  EXPECT_FALSE(is_legacy_rule_id(RuleId::owner_cohort_replay_v1));
}

TEST(RuleIds, NearMissesAreUnknown) {
  for (std::string_view text :
       {"R8.name_only.v3", "r8.name_only.v1", "R8.NAME_ONLY.v1", "R8.name_only.v1 ", " R8.name_only.v1",
        "R8.name_only", "", "R1.same_platform_id.v2", "R2.owner_identity.v2",
        "owner.split_retained.v1", "evidence_withdrawn"}) {
    EXPECT_EQ(known_rule_id(text), std::nullopt) << text;
  }
  EXPECT_EQ(known_rule_id(std::string_view("R3.phone.v1\0", 12)), std::nullopt);
}

TEST(PlanMarkers, AcceptedAsSystemLinkRuleTextsOnly) {
  const std::pair<PlanMarker, std::string_view> cases[] = {
      {PlanMarker::evidence_withdrawn, "evidence_withdrawn"},
      {PlanMarker::owner_undo_r10, "owner_undo_r10"},
      {PlanMarker::owner_undo_r11, "owner_undo_r11"}};
  for (const auto& [marker, text] : cases) {
    EXPECT_EQ(plan_marker_text(marker), text);
    EXPECT_EQ(parse_plan_marker(text), marker);
    EXPECT_TRUE(is_system_link_rule_text(text));
  }
  EXPECT_FALSE(is_system_link_rule_text("owner.split_retained.v1"));
  EXPECT_FALSE(is_system_link_rule_text("owner_undo_r12"));
}

TEST(ReasonCodes, NumbersAndTextsAreFixed) {
  const std::vector<std::string_view> texts = {
      "shared_identifier", "exact_name", "same_platform_distinct_accounts", "is_this_you",
      "stale_observation", "possibly_reassigned", "unparsed_national_number",
      "auto_blocked_by_conflict", "translit_name", "diminutive_name", "shared_address_book_value",
      "hint_needs_name", "distinct_card_hub"};
  ASSERT_EQ(texts.size(), kReasonCodeCount);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(reason_code_text(static_cast<ReasonCode>(i)), texts[i]);
    EXPECT_EQ(parse_reason_code(texts[i]), static_cast<ReasonCode>(i));
  }
  EXPECT_EQ(parse_reason_code("Exact_name"), std::nullopt);
}

TEST(ClosedTexts, StrengthAndProvenance) {
  EXPECT_EQ(parse_identity_strength("scoped"), IdentityStrength::scoped);
  EXPECT_EQ(identity_strength_text(IdentityStrength::handle), "handle");
  EXPECT_EQ(parse_identity_strength("Stable"), std::nullopt);
  EXPECT_EQ(parse_provenance("owner"), Provenance::owner);
  EXPECT_EQ(provenance_text(Provenance::live), "live");
  EXPECT_EQ(parse_provenance("manual"), std::nullopt);
}

TEST(ResolverVersion, IsTheFixedConstant) {
  EXPECT_EQ(kResolverVersion, 8728265377765388036ULL);
  EXPECT_EQ(CandidateCursor{}.resolver_version, kResolverVersion);
}

MergeCandidate make_candidate(std::uint16_t rank, std::int64_t a, std::int64_t b, RuleId rule,
                              CandidateSide::Kind kind_b = CandidateSide::Kind::person) {
  MergeCandidate c;
  c.key.side_a = {CandidateSide::Kind::person, a};
  c.key.side_b = {kind_b, b};
  c.key.anchor_a = a * 10;
  c.key.anchor_b = b * 10;
  c.key.rule_id = rule;
  c.review_rank = rank;
  return c;
}

TEST(CandidateOrder, RankDescendingThenSidesThenRuleText) {
  // The rule tie-break uses the text: "R10..." sorts before "R3..." although
  // its enumerator comes later.
  std::vector<MergeCandidate> expected = {
      make_candidate(kMaxReviewRank, 5, 9, RuleId::phone_v1),
      make_candidate(9000, 1, 2, RuleId::address_book_card_v1),
      make_candidate(9000, 1, 2, RuleId::phone_v1),
      make_candidate(9000, 1, 3, RuleId::same_platform_id_v1),
      make_candidate(9000, 2, 1, RuleId::same_platform_id_v1),
      make_candidate(0, 1, 1, RuleId::name_only_v2),
  };
  auto shuffled = expected;
  std::reverse(shuffled.begin(), shuffled.end());
  std::swap(shuffled[1], shuffled[3]);
  std::sort(shuffled.begin(), shuffled.end(), candidate_before);
  EXPECT_EQ(shuffled, expected);
  // A candidate is never before itself (strict order).
  for (const auto& c : expected) EXPECT_FALSE(candidate_before(c, c));
}

TEST(CandidateOrder, CursorKeepsOnlyCandidatesStrictlyAfterIt) {
  std::vector<MergeCandidate> ordered = {
      make_candidate(9500, 1, 2, RuleId::phone_v1),
      make_candidate(9000, 1, 2, RuleId::address_book_card_v1),
      make_candidate(9000, 1, 2, RuleId::phone_v1),
      make_candidate(9000, 1, 4, RuleId::phone_v1, CandidateSide::Kind::new_component),
      make_candidate(100, 1, 2, RuleId::phone_v1),
  };
  IdentitySnapshot snapshot;
  snapshot.revision = 42;
  snapshot.now = 1'700'000'000;
  for (std::size_t cut = 0; cut < ordered.size(); ++cut) {
    CandidateCursor cursor = cursor_after(snapshot, ordered[cut]);
    EXPECT_EQ(cursor.revision, 42);
    EXPECT_EQ(cursor.now, 1'700'000'000);
    EXPECT_EQ(cursor.resolver_version, kResolverVersion);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      EXPECT_EQ(candidate_after_cursor(ordered[i], cursor), i > cut) << cut << ' ' << i;
    }
  }
}

TEST(Counters, SaturateAtTheMaximum) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t c = kMax - 2;
  saturating_add(c);
  EXPECT_EQ(c, kMax - 1);
  saturating_add(c, 5);
  EXPECT_EQ(c, kMax);
  saturating_add(c);
  EXPECT_EQ(c, kMax);
  std::uint64_t z = 0;
  saturating_add(z, kMax);
  EXPECT_EQ(z, kMax);
}

ResolutionPlan sample_plan() {
  ResolutionPlan plan;
  plan.components.push_back({{3, 7}, {PersonAssignment::Kind::keep_person, 11}, {11, 12}});
  plan.components.push_back({{8}, {PersonAssignment::Kind::create_person, 8}, {}});
  ApplyItem item;
  item.component = 0;
  item.links.push_back({RuleId::owner_cohort_replay_v1, 3, 7, {21, 22}, 5});
  SnapshotCurrentLink card_link;
  card_link.id = 90;
  card_link.identity_id = 7;
  card_link.person_id = 12;
  item.current_card_links.push_back(card_link);
  item.spans_several_earlier_persons = true;
  item.marker = PlanMarker::evidence_withdrawn;
  plan.apply_items.push_back(item);
  auto cand = make_candidate(8000, 11, 8, RuleId::phone_nsn_v1, CandidateSide::Kind::new_component);
  cand.reasons = {ReasonCode::shared_identifier, ReasonCode::unparsed_national_number};
  cand.evidence_ids = {4, 30};
  plan.candidates.push_back(cand);
  plan.stale_candidates.push_back(make_candidate(0, 1, 2, RuleId::name_only_v2).key);
  plan.candidate_counts = {1, 1, 0};
  plan.frequency_generic_updates.push_back({4, true});
  plan.counters.rules[RuleId::phone_nsn_v1] = {2, 0, 1, 0};
  plan.counters.run.refused_unions = 3;
  return plan;
}

TEST(PlanText, IsCanonicalForASmallPlan) {
  const std::string expected =
      "component 0 identities=[3,7] keep=11 earlier=[11,12]\n"
      "component 1 identities=[8] create=8 earlier=[]\n"
      "apply 0 inactive=0 shared=0 spans=1 marker=evidence_withdrawn card_links=[90]\n"
      "  link rule=system.owner_cohort_replay.v1 anchor=3 member=7 evidence=[21,22] cohort=5\n"
      "candidate p11 n8 anchors=110,80 rule=R3.phone_nsn.v1 rank=8000 reasons=[0,6] evidence=[4,30]\n"
      "stale p1 p2 anchors=10,20 rule=R8.name_only.v2\n"
      "counts new=1 high=1 low=0\n"
      "frequency_generic 4 1\n"
      "rule R3.phone_nsn.v1 proposed=2 merged=0 candidates=1 refused=0\n"
      "run frequency_generic=0 shared_over_50=0 name_groups_skipped=0 name_group_pairs_skipped=0 "
      "refused_unions=3 card_clean=0 card_hinted=0 card_apple=0\n";
  EXPECT_EQ(plan_to_text(sample_plan()), expected);
}

TEST(PlanText, EveryFieldChangeChangesTheText) {
  const auto base = plan_to_text(sample_plan());
  std::vector<void (*)(ResolutionPlan&)> edits = {
      [](ResolutionPlan& p) { p.components[1].assignment.kind = PersonAssignment::Kind::keep_person; },
      [](ResolutionPlan& p) { p.apply_items[0].marker.reset(); },
      [](ResolutionPlan& p) { p.apply_items[0].kept_person_inactive = true; },
      [](ResolutionPlan& p) { p.apply_items[0].earlier_person_claimed_elsewhere = true; },
      [](ResolutionPlan& p) { p.apply_items[0].links[0].cohort_id.reset(); },
      [](ResolutionPlan& p) { p.candidates[0].key.side_b.kind = CandidateSide::Kind::person; },
      [](ResolutionPlan& p) { p.candidates[0].reasons.pop_back(); },
      [](ResolutionPlan& p) { p.changed_candidates.push_back(p.candidates[0]); },
      [](ResolutionPlan& p) { p.frequency_generic_updates[0].frequency_generic = false; },
      [](ResolutionPlan& p) { p.counters.run.card_links_extra_apple_handle = 1; },
      [](ResolutionPlan& p) { p.next_cursor = CandidateCursor{}; },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    auto plan = sample_plan();
    edits[i](plan);
    EXPECT_NE(plan_to_text(plan), base) << "edit " << i;
  }
}

}  // namespace
}  // namespace velk::identity
