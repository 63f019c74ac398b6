#include "velk-graph/src/person/owner_attachments.h"

#include <gtest/gtest.h>

#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(OwnerAttachments, MovesAWholePersonOrSplitsOffThePart) {
  struct Case {
    const char* name;
    bool whole;
  };
  for (const Case c : {Case{"whole person", true}, Case{"part of a person", false}}) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const std::int64_t owner = g.person("owner");
    g.identity(owner, g.telegram(), "1", std::nullopt, true);
    const std::int64_t x = g.person();
    const std::int64_t mine = g.identity(x, g.account("linkedin", "li"), "li-me");
    const std::int64_t theirs = g.identity(x, g.account("twitter", "tw"), "tw-them");
    const std::set<std::int64_t> chosen = c.whole ? std::set<std::int64_t>{mine, theirs} : std::set<std::int64_t>{mine};
    ASSERT_TRUE(attach_owner_identifier_identities(g.conn(), x, chosen, owner, false));
    EXPECT_EQ(g.query("SELECT person_id FROM source_identity WHERE id=?1", mine), owner);
    EXPECT_EQ(g.query("SELECT person_id FROM source_identity WHERE id=?1", theirs), c.whole ? owner : x);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event WHERE kind='split'"), c.whole ? 0 : 1);
    EXPECT_EQ(g.text("SELECT rule_id FROM merge_event WHERE kind='merge'"), "owner.identifier.v1");
    EXPECT_EQ(identity_graph_violation_count(g.conn()).value_or(-1), 0);
  }
}

TEST(OwnerAttachments, ARefusedMoveLeavesNothing) {
  test::PersonGraph g;
  const std::int64_t owner = g.person("owner");
  g.identity(owner, g.telegram(), "1", std::nullopt, true);
  // The owner joined these two identities: a guarded detach may not cross.
  const std::int64_t x = g.contact("100");
  const std::int64_t other = g.contact("200");
  ASSERT_TRUE(execute_person_merge(g.conn(), x, other, MergeBasis::of(MergeBasisKind::owner_decision),
                                   "owner.candidate.v1", x, std::nullopt));
  const std::int64_t moved = g.query("SELECT MIN(id) FROM source_identity WHERE person_id=?1", x);
  const std::int64_t events = g.query("SELECT COUNT(*) FROM merge_event");
  const std::int64_t persons = g.query("SELECT COUNT(*) FROM person");
  auto refused = attach_owner_identifier_identities(g.conn(), x, {moved}, owner, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::owner_merge_requires_confirmation);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event"), events);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person"), persons);
  EXPECT_EQ(g.query("SELECT person_id FROM source_identity WHERE id=?1", moved), x);
}

TEST(OwnerAttachments, SmallHelpers) {
  EXPECT_EQ(owner_identifier_match_keys("phone", "++79001234567"),
            (std::pair<std::string, std::string>{"++79001234567", "unparsed:79001234567"}));
  EXPECT_EQ(owner_identifier_match_keys("email", "a@b.c"), (std::pair<std::string, std::string>{"a@b.c", "a@b.c"}));
  test::PersonGraph g;
  EXPECT_EQ(load_owner_person_id(g.conn()).value_or(std::optional<std::int64_t>(-1)), std::nullopt);
  EXPECT_FALSE(manual_account_exists(g.conn()).value_or(true));
  const std::int64_t p = g.contact("100");
  const std::int64_t ids[] = {g.query("SELECT id FROM source_identity WHERE person_id=?1", p)};
  ASSERT_TRUE(mark_mail_peers_layers_dirty(g.conn(), ids));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_dirty_layer"), 0);
}

}  // namespace
}  // namespace velk::graph
