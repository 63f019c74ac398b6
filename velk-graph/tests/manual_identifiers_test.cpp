#include "velk-graph/src/person/manual_identifiers.h"

#include <gtest/gtest.h>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

struct Card {
  std::int64_t person = 0;
  std::int64_t card = 0;
};

Card card(test::PersonGraph& g) {
  Card c;
  c.person = g.contact("100");
  c.card = g.identity(c.person, g.account("manual", "cards"), "card-1");
  return c;
}

TEST(ManualIdentifiers, RecordsEachValueOnceWithItsLabel) {
  test::PersonGraph g;
  const Card c = card(g);
  ManualIdentifierGroups groups;
  groups.values[0] = {"+1 650 555 0100", " +1 650 555 0100 "};
  groups.values[1] = {"ann@example.org", "bob@example.org"};
  groups.labels = {{1, 5, true}, {0, 4, false}};
  auto added = add_manual_identifiers(g.conn(), c.card, groups);
  ASSERT_TRUE(added) << added.error().describe();
  EXPECT_TRUE(*added);
  EXPECT_EQ(g.text("SELECT group_concat(kind||':'||label, ',') FROM (SELECT identifier.kind, observed.label FROM "
                   "identity_identifier observed JOIN identifier ON identifier.id=observed.identifier_id "
                   "WHERE observed.identity_id=?1 ORDER BY observed.id)",
                   c.card),
            "phone:personal,email:personal,email:work");
  // Typed again: nothing new.
  auto again = add_manual_identifiers(g.conn(), c.card, groups);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  ManualIdentifierGroups broken;
  broken.values[1] = {"not an address"};
  auto refused = add_manual_identifiers(g.conn(), c.card, broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
}

TEST(ManualIdentifiers, RelabelClosesAndRecordsAgainOnlyOnChange) {
  test::PersonGraph g;
  const Card c = card(g);
  ManualIdentifierGroups groups;
  groups.values[1] = {"ann@example.org"};
  ASSERT_TRUE(add_manual_identifiers(g.conn(), c.card, groups));
  const std::int64_t observed = g.query("SELECT id FROM identity_identifier WHERE identity_id=?1", c.card);
  const std::pair<std::int64_t, bool> same[] = {{observed, false}};
  auto unchanged = relabel_manual_identifiers(g.conn(), c.person, same);
  ASSERT_TRUE(unchanged) << unchanged.error().describe();
  EXPECT_FALSE(*unchanged);
  const std::pair<std::int64_t, bool> to_work[] = {{observed, true}};
  auto changed = relabel_manual_identifiers(g.conn(), c.person, to_work);
  ASSERT_TRUE(changed) << changed.error().describe();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(g.text("SELECT group_concat(label||':'||(valid_to IS NULL), ',') FROM (SELECT label, valid_to FROM "
                   "identity_identifier WHERE identity_id=?1 ORDER BY id)",
                   c.card),
            "personal:0,work:1");
  const std::pair<std::int64_t, bool> foreign[] = {{observed, false}};
  auto refused = relabel_manual_identifiers(g.conn(), g.contact("200"), foreign);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
}

}  // namespace
}  // namespace velk::graph
