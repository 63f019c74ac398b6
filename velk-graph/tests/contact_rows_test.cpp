// Contact projection rows read for a person and for a batch of references.
#include "velk-graph/src/people_search/contact_rows.h"

#include <gtest/gtest.h>

#include <cmath>

#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(ContactRows, TagsScoresAndTiers) {
  EXPECT_EQ(contactability_tags(5), (std::vector<std::string_view>{"linkedin_connected", "linkedin_message"}));
  EXPECT_EQ(contactability_tags((1 << 17) | (1 << 18)), (std::vector<std::string_view>{"telegram_call"}));
  EXPECT_EQ(strength_score(-3), 0.0);
  EXPECT_EQ(strength_score(std::nan("")), 0.0);
  EXPECT_DOUBLE_EQ(strength_score(1), 1.0 - 1.0 / std::exp(1.0));

  test::PersonGraph g;
  const auto ann = g.contact("tg-ann");
  ASSERT_TRUE(refresh_contact_projection(g.store(), {}));
  const struct {
    const char* tier;
    std::uint8_t code;
  } tiers[] = {{"direct", 0}, {"group_interacted", 1}, {"group_co_member", 2}, {"observed", 3}};
  for (const auto& t : tiers) {
    g.exec("UPDATE contact_projection SET tier=?1, label='@ann', strength=-1, direct_count=4 WHERE person_id=?2",
           std::string(t.tier), ann);
    auto row = read_contact_row(g.conn(), ann);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->tier, t.code);
    EXPECT_EQ((*row)->label, "Contact");
    EXPECT_EQ((*row)->strength_score, 0.0);
    EXPECT_EQ((*row)->direct_count, 4);
  }
  auto none = read_contact_row(g.conn(), 9999);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ContactRows, BatchKeepsInputOrderSkipsHiddenAndAddsAnnotations) {
  test::PersonGraph g;
  const auto ann = g.contact("tg-ann");
  const auto bob = g.contact("tg-bob");
  ASSERT_TRUE(refresh_contact_projection(g.store(), {}));
  g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,closeness,hidden,rated_mask,note_count,caution_count,"
         "revision) VALUES(?1,6,'close',0,0,0,0,1)",
         ann);
  g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,note_count,"
         "caution_count,revision) VALUES(?1,0,1,'not_relevant',1,0,0,0,1)",
         bob);
  const std::vector<std::string> refs{g.public_id(bob), "person:" + g.public_id(ann), "nobody", g.public_id(ann)};
  auto rows = read_contact_rows_for_refs(g.store(), refs);
  ASSERT_TRUE(rows) << rows.error().describe();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].first, "person:" + g.public_id(ann));
  EXPECT_EQ((*rows)[1].first, g.public_id(ann));
  ASSERT_TRUE((*rows)[0].second.owner);
  EXPECT_EQ((*rows)[0].second.owner, (ContactOwnerAnnotations{1, 6, false, false}));

  EXPECT_TRUE(read_contact_rows_for_refs(g.store(), std::vector<std::string>(kContactRowRefsMax, "nobody")));
  auto refused = read_contact_rows_for_refs(g.store(), std::vector<std::string>(kContactRowRefsMax + 1, "nobody"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::record_limit);
}

}  // namespace
}  // namespace velk::graph
