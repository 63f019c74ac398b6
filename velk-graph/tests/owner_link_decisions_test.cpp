#include "velk-graph/src/person/owner_link_decisions.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

// Lists one proposal per contact until its decision is recorded.
OwnerLinkProposalBuilder builder_for(std::int64_t owner, std::vector<std::int64_t> contacts) {
  return [=](Connection& connection, bool) -> StoreResult<std::vector<OwnerLinkProposal>> {
    std::vector<OwnerLinkProposal> list;
    for (const std::int64_t contact : contacts) {
      const std::string key = "identity_link:" + std::to_string(contact);
      auto decided =
          connection.query_bool("SELECT EXISTS(SELECT 1 FROM owner_proposal_decision WHERE proposal_id=?1)", key);
      if (!decided) return fail(decided.error());
      auto active = connection.query_bool("SELECT EXISTS(SELECT 1 FROM person WHERE id=?1 AND status='active')",
                                          contact);
      if (!active) return fail(active.error());
      if (*decided || !*active) continue;
      list.push_back(OwnerLinkProposal{std::string(63, 'a') + std::to_string(contact % 10), key, contact, owner});
    }
    return list;
  };
}

TEST(OwnerLinkDecisions, RejectAndAcceptEachDecideOnce) {
  test::PersonGraph g;
  const std::int64_t owner = g.person("owner");
  g.identity(owner, g.telegram(), "1", std::nullopt, true);
  const std::int64_t first = g.contact("100");
  const std::int64_t second = g.contact("200");
  const auto builder = builder_for(owner, {first, second});
  const std::string first_id = std::string(63, 'a') + std::to_string(first % 10);
  const std::string second_id = std::string(63, 'a') + std::to_string(second % 10);

  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'A'), std::string(65, 'a')}) {
    auto refused = decide_owner_link_proposal(g.store(), bad, true, builder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  }
  auto rejected = decide_owner_link_proposal(g.store(), first_id, false, builder);
  ASSERT_TRUE(rejected) << rejected.error().describe();
  ASSERT_TRUE(*rejected);
  EXPECT_FALSE((*rejected)->merged);
  EXPECT_EQ((*rejected)->proposals.size(), 1U);
  EXPECT_EQ(g.text("SELECT target||decision FROM owner_proposal_decision"), "identity_linkrejected");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event"), 0);

  auto accepted = decide_owner_link_proposal(g.store(), second_id, true, builder);
  ASSERT_TRUE(accepted) << accepted.error().describe();
  ASSERT_TRUE(*accepted);
  EXPECT_TRUE((*accepted)->merged);
  EXPECT_TRUE((*accepted)->proposals.empty());
  EXPECT_EQ(g.text("SELECT status||merged_into FROM person WHERE id=?1", second), "merged" + std::to_string(owner));

  auto again = decide_owner_link_proposal(g.store(), second_id, true, builder);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM owner_proposal_decision"), 2);
}

TEST(OwnerLinkDecisions, ProfileHandles) {
  struct Case {
    const char* text;
    ProfileUrlMode mode;
    std::optional<std::string> handle;
  };
  const Case cases[] = {
      {" https://x.com/Ann_Lee ", ProfileUrlMode::x, "Ann_Lee"},
      {"http://www.twitter.com/ann/status/1", ProfileUrlMode::x, "ann"},
      {"https://x.com/i", ProfileUrlMode::x, "i"},
      {"https://x.com/sixteen_chars_xx", ProfileUrlMode::x, std::nullopt},
      {"https://x.com/ann-lee", ProfileUrlMode::x, std::nullopt},
      {"HTTPS://x.com/ann", ProfileUrlMode::x, std::nullopt},
      {"https://x.com", ProfileUrlMode::x, std::nullopt},
      {"https://mobile.x.com/ann", ProfileUrlMode::x, std::nullopt},
      {"https://t.me/ann_lee", ProfileUrlMode::telegram, "ann_lee"},
      {"https://x.com/ann_lee", ProfileUrlMode::telegram, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(profile_url_handle(c.text, c.mode), c.handle);
  }
}

TEST(OwnerLinkDecisions, NoHandleAddressIsNeverStale) {
  test::PersonGraph g;
  for (const char* url : {"", "https://x.com/i/user/12345"}) {
    SCOPED_TRACE(url);
    g.exec("UPDATE workspace_preferences SET x_url=?1", std::string(url));
    auto stale = owner_link_proposals_stale(g.conn());
    ASSERT_TRUE(stale) << stale.error().describe();
    EXPECT_FALSE(*stale);
  }
  g.exec("UPDATE workspace_preferences SET x_url='https://x.com/ann'");
  auto stale = owner_link_proposals_stale(g.conn());
  ASSERT_TRUE(stale) << stale.error().describe();
  EXPECT_FALSE(*stale);  // no contact with a current card
}

}  // namespace
}  // namespace velk::graph
