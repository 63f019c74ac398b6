#include "velk-graph/src/person/person_visibility.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/person/person_split.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(PersonVisibility, ShowingOutranksAHidingInheritedThroughASplit) {
  test::PersonGraph g;
  const std::int64_t x = g.contact("100");
  const std::int64_t kept = g.query("SELECT id FROM source_identity WHERE person_id=?1", x);
  const std::int64_t moved = g.identity(x, g.account("linkedin", "li"), "li-1");
  ASSERT_TRUE(set_person_visibility(g.conn(), x, HiddenVisibility{VisibilityReason::lost_contact, "gone"},
                                    unix_now_secs()));
  const std::int64_t card = g.query("SELECT MIN(card_identity_id) FROM person_visibility_event");
  auto persons = execute_person_split(g.conn(), x, {{kept, card}, {moved}}, std::nullopt, SplitKind::owner_split);
  ASSERT_TRUE(persons) << persons.error().describe();
  const std::int64_t q = (*persons)[1].id;
  const std::int64_t split_time = g.query("SELECT created_at FROM merge_event WHERE kind='split'");

  std::set<std::int64_t> sources;
  auto inherited = inherited_person_visibility(g.conn(), q, sources);
  ASSERT_TRUE(inherited) << inherited.error().describe();
  ASSERT_TRUE(*inherited);
  EXPECT_EQ((*inherited)->reason, VisibilityReason::lost_contact);
  EXPECT_EQ((*inherited)->effective_time, split_time);
  EXPECT_EQ(sources, std::set<std::int64_t>{x});

  // Shown with a clock behind the split: the event still lands after it.
  ASSERT_TRUE(set_person_visibility(g.conn(), q, std::nullopt, 0));
  EXPECT_EQ(g.text("SELECT state||created_at FROM person_visibility_event ORDER BY id DESC LIMIT 1"),
            "visible" + std::to_string(split_time + 1));
}

TEST(PersonVisibility, ShowingWritesOnEveryCardAtOneTime) {
  test::PersonGraph g;
  const std::int64_t p = g.contact("100");
  auto first = ensure_owner_hiding_card(g.conn(), p);
  ASSERT_TRUE(first);
  const std::int64_t manual = g.query("SELECT account_id FROM source_identity WHERE id=?1", *first);
  ASSERT_TRUE(create_owner_card(g.conn(), manual, p, std::nullopt));
  ASSERT_TRUE(set_person_visibility(g.conn(), p, std::nullopt, 5));
  EXPECT_EQ(g.text("SELECT COUNT(*)||'/'||COUNT(DISTINCT created_at)||'/'||COUNT(DISTINCT card_identity_id) "
                   "FROM person_visibility_event WHERE state='visible'"),
            "2/1/2");
}

TEST(PersonVisibility, ALineageDeeperThanTheWalkCountsAsHidden) {
  test::PersonGraph g;
  const std::int64_t root = g.person();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < kMaxVisibilityLineageRounds + 3; ++i) ids.push_back(g.identity(root, g.telegram(), "t" + std::to_string(i)));
  std::int64_t current = root;
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    IdentityGroups groups{{ids[i]}, std::vector<std::int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(i) + 1, ids.end())};
    auto persons = execute_person_split(g.conn(), current, groups, std::nullopt, SplitKind::owner_split);
    ASSERT_TRUE(persons) << i << ": " << persons.error().describe();
    current = (*persons)[1].id;
  }
  std::set<std::int64_t> sources;
  auto deep = inherited_person_visibility(g.conn(), current, sources);
  ASSERT_TRUE(deep) << deep.error().describe();
  ASSERT_TRUE(*deep);
  EXPECT_EQ((*deep)->reason, VisibilityReason::other);
  EXPECT_EQ((*deep)->event_id, 0);
  // A short lineage without a hiding is simply visible.
  std::set<std::int64_t> near;
  auto shallow = inherited_person_visibility(g.conn(), g.query("SELECT person_id FROM source_identity WHERE id=?1", ids[1]), near);
  ASSERT_TRUE(shallow);
  EXPECT_FALSE(*shallow);
}

TEST(PersonVisibility, AccountRemovalRepairs) {
  test::PersonGraph g;
  const std::int64_t a = g.contact("100");
  const std::int64_t b = g.contact("200");
  const std::int64_t ia = g.query("SELECT id FROM source_identity WHERE person_id=?1", a);
  const std::int64_t ib = g.query("SELECT id FROM source_identity WHERE person_id=?1", b);
  g.exec("INSERT INTO cannot_link(identity_a,identity_b,created_at) VALUES(?1,?2,3)", std::min(ia, ib),
         std::max(ia, ib));
  ASSERT_TRUE(restore_owner_state_after_account_delete(g.conn(), 10));
  EXPECT_EQ(g.text("SELECT a_identity_external_id||'-'||b_identity_external_id||'@'||created_at "
                   "FROM owner_cannot_link_binding"),
            "100-200@3");
  // A leaving account that empties nobody carries nothing.
  const std::int64_t events = g.query("SELECT COUNT(*) FROM person_visibility_event");
  ASSERT_TRUE(preserve_hidden_before_account_leave(g.conn(), g.account("telegram", "other-phone"), 10));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_visibility_event"), events);
}

}  // namespace
}  // namespace velk::graph
