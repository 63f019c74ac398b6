#include "velk-graph/src/merge_score/merge_score.h"

#include <gtest/gtest.h>

#include "velk-graph/src/merge_candidate/rescoring.h"
#include "velk-graph/src/merge_candidate/stored_reasons.h"
#include "identity-resolution/src/resolver/resolution_types.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(MergeScore, SumsClampAndTheTranslitBoostStopsAtItsCeiling) {
  MergeScoreSignals all_agree;
  all_agree.name_a = std::string("Anna Karenina");
  all_agree.name_b = std::string("Anna Karenina");
  all_agree.interactions_a = all_agree.interactions_b = true;
  all_agree.shared_organizations = 1;
  all_agree.shared_groups = 3;
  all_agree.languages_a = all_agree.languages_b = 1;
  all_agree.accounts_a = {{"telegram", "1"}};
  all_agree.accounts_b = {{"linkedin", "in/x"}};
  const auto high = score_merge_signals("R3.strong_identifier.v1", all_agree);
  EXPECT_EQ(high.components.size(), 7u);
  EXPECT_EQ(high.score, 1.0);  // 1.55 clamped

  MergeScoreSignals all_disagree;
  all_disagree.name_a = "Anna Karenina";
  all_disagree.name_b = "Boris Godunov";
  all_disagree.languages_a = 1;
  all_disagree.languages_b = 2;
  all_disagree.accounts_a = {{"telegram", "1"}, {"linkedin", "in/same"}};
  all_disagree.accounts_b = {{"telegram", "2"}, {"linkedin", "in/same"}};
  const auto low = score_merge_signals("R8.name_only.v2", all_disagree);
  EXPECT_EQ(low.score, 0.0);  // -0.50 clamped
  ASSERT_EQ(low.components.size(), 3u);
  EXPECT_EQ(low.components[0].code, "neither_has_interactions");
  EXPECT_EQ(low.components[1].code, "language_mismatch");
  EXPECT_EQ(low.components[2].code, "platforms_conflict");
  EXPECT_EQ(low.name, NameMatch::none);

  struct Case {
    std::uint16_t base;
    std::uint32_t organizations, domains, groups;
    PlatformFit fit;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {6500, 1, 0, 1, PlatformFit::overlapping, 7000},  // lifted 8000, held at the ceiling
      {7600, 1, 1, 2, PlatformFit::overlapping, 7600},  // the ceiling never lowers a rank
      {6500, 1, 1, 2, PlatformFit::conflict, 6500},
      {1000, 0, 1, 0, PlatformFit::complementary, 1500},
  };
  for (const auto& c : cases) {
    MergeScoreV1 score;
    score.shared_organizations = c.organizations;
    score.shared_email_domains = c.domains;
    score.shared_groups = c.groups;
    score.platform_fit = c.fit;
    EXPECT_EQ(boosted_rank("R9.name_translit.v2", c.base, score), c.expected) << c.base;
    EXPECT_EQ(boosted_rank("R8.name_only.v2", c.base, score), c.base);
  }
  // Owner and non-stable identities never conflict, but still overlap.
  EXPECT_EQ(platform_fit({{"telegram", std::nullopt}}, {{"telegram", "9"}}), PlatformFit::overlapping);
  EXPECT_EQ(platform_fit({}, {{"telegram", "9"}}), PlatformFit::complementary);
}

TEST(MergeScore, RescoringWritesOnceThenFindsNothingToChange) {
  test::PersonGraph g;
  const std::int64_t a = g.contact("11");
  const std::int64_t b = g.contact("22");
  const std::int64_t anchor_a = g.query("SELECT id FROM source_identity WHERE person_id=?1", a);
  const std::int64_t anchor_b = g.query("SELECT id FROM source_identity WHERE person_id=?1", b);
  const auto version = static_cast<std::int64_t>(identity::kResolverVersion);
  g.exec("INSERT INTO merge_candidate(person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,"
         "resolver_version,created_at) VALUES(?1,?2,?3,?4,'R9.name_translit.v2',0.65,'{\"reasons\":[\"translit_name\"]}',"
         "'pending',?5,1)",
         a, b, anchor_a, anchor_b, version);
  g.exec("INSERT INTO merge_candidate(person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,"
         "resolver_version,created_at) VALUES(?1,?2,NULL,?3,'R8.name_only.v2',0.5,'{\"reasons\":[]}','pending',?4,1)",
         a, b, anchor_b, version);
  const std::int64_t review_before = g.query("SELECT review_revision FROM identity_resolution_state");
  auto first = rescore_merge_candidates_detached(g.store());
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(*first, (RescoreOutcome{1, 1}));
  EXPECT_EQ(g.query("SELECT review_revision FROM identity_resolution_state"), review_before + 1);
  const std::string text = g.text("SELECT reasons_json FROM merge_candidate WHERE anchor_a IS NOT NULL");
  auto reasons = parse_stored_reasons(text);
  ASSERT_TRUE(reasons) << text;
  EXPECT_TRUE(reasons->score_json.has_value());
  EXPECT_EQ(write_stored_reasons(*reasons), text);
  EXPECT_EQ(g.text("SELECT reasons_json FROM merge_candidate WHERE anchor_a IS NULL"), "{\"reasons\":[]}");

  auto second = rescore_merge_candidates_detached(g.store());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (RescoreOutcome{1, 0}));
  EXPECT_EQ(g.query("SELECT review_revision FROM identity_resolution_state"), review_before + 1);

  auto stopped = rescore_merge_candidates(g.store(), [] { return true; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, StoreErrorKind::cancelled);
}

}  // namespace
}  // namespace velk::graph
