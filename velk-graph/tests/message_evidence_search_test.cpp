#include <gtest/gtest.h>

#include "velk-graph/src/evidence/message_evidence_search.h"
#include "velk-graph/tests/support/message_search_graph.h"

namespace velk::graph::evidence {
namespace {

struct EvidenceFixture {
  test::MessageSearchGraph g;
  std::int64_t tg = g.telegram();
  std::int64_t ann = g.person();
  std::int64_t ann_id = g.identity(ann, tg, "ann");
  std::int64_t group = g.chat(tg, "chat-group", "private_group", "group");
  std::int64_t direct = g.chat(tg, "chat-ann", "personal_chat", "dm", ann_id);

  EvidenceSearchQuery query(std::string text, std::uint64_t page = 0, std::uint64_t size = 10) {
    EvidenceSearchQuery q;
    q.query = std::move(text);
    q.page = page;
    q.page_size = size;
    return q;
  }
  StoreResult<EvidenceSearchPage> run(const EvidenceSearchQuery& q) { return run_message_evidence_search(g.conn(), q); }
};

TEST(MessageEvidenceSearch, PagingTotalsAndBounds) {
  EvidenceFixture f;
  for (int i = 0; i < 20; ++i) f.g.message(f.group, f.ann_id, "weekly sync " + std::to_string(i), 100 + i);

  struct Case {
    std::uint64_t page, size;
    std::size_t items;
    std::uint64_t page_size;
  };
  const Case cases[] = {{0, 0, 1, 1}, {0, 500, 20, 100}, {1, 10, 10, 10}, {3, 10, 0, 10}, {19, 1, 1, 1}};
  for (const Case& c : cases) {
    auto page = f.run(f.query("sync", c.page, c.size));
    ASSERT_TRUE(page) << page.error().describe();
    EXPECT_EQ(page->items.size(), c.items) << c.page << "/" << c.size;
    EXPECT_EQ(page->total, 20U);
    EXPECT_EQ(page->page_size, c.page_size);
    EXPECT_EQ(page->page, c.page);
  }
  // Newest first among equal scores; the snippet marks the match.
  auto first = f.run(f.query("weekly", 0, 1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->items[0].message.occurred_at, std::optional<std::int64_t>(119));
  EXPECT_EQ(first->items[0].snippet, "\u27E6weekly\u27E7 sync 19");

  auto punctuation = f.run(f.query("?! ... --", 2, 7));
  ASSERT_TRUE(punctuation);
  EXPECT_TRUE(punctuation->items.empty());
  EXPECT_EQ(punctuation->total, 0U);
  EXPECT_EQ(punctuation->page_size, 7U);

  auto q = f.query("sync");
  q.occurred_at_or_after = 105;
  q.occurred_at_or_before = 105;
  auto exact = f.run(q);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->total, 1U);
  q.occurred_at_or_before = 104;
  EXPECT_EQ(f.run(q).error().kind, StoreErrorKind::record_limit);
  q = f.query("sync");
  q.occurred_at_or_after = -1;
  EXPECT_EQ(f.run(q).error().kind, StoreErrorKind::record_limit);
  q = f.query("sync");
  q.chat_id = "";
  EXPECT_EQ(f.run(q).error().kind, StoreErrorKind::record_limit);
  q.chat_id = std::string(4097, 'c');
  EXPECT_EQ(f.run(q).error().kind, StoreErrorKind::record_limit);
  EXPECT_EQ(f.run(f.query("sync", std::uint64_t{1} << 62, 100)).error().kind, StoreErrorKind::record_limit);
}

TEST(MessageEvidenceSearch, FiltersDeletionAndHiddenPeople) {
  EvidenceFixture f;
  const auto restored = f.g.message(f.group, f.ann_id, "contract signed", 10);
  f.g.exec("INSERT INTO message_deletion_observation(message_id,artifact_id,observed_at,restored_at) "
           "VALUES(?1,?2,5,6)",
           f.g.message_of(restored), test::MessageSearchGraph::kArtifact);
  const auto gone = f.g.message(f.group, 0, "contract draft", 20);
  f.g.exec("UPDATE message SET deleted_observed_at=7 WHERE id=?1", f.g.message_of(gone));
  f.g.message(f.direct, f.ann_id, "contract private", 30);

  auto all = f.run(f.query("contract"));
  ASSERT_TRUE(all) << all.error().describe();
  ASSERT_EQ(all->items.size(), 3U);
  const auto& draft = all->items[1].message;
  EXPECT_TRUE(draft.deleted_observed);
  EXPECT_FALSE(draft.author_public_id);
  EXPECT_TRUE(draft.chat_is_group);
  EXPECT_FALSE(all->items[2].message.deleted_observed);  // restored
  EXPECT_FALSE(all->items[0].message.chat_is_group);

  auto q = f.query("contract");
  q.chat_id = "chat-ann";
  EXPECT_EQ(f.run(q)->total, 1U);
  q = f.query("contract");
  q.author_identity_id = f.g.public_id(f.ann);
  EXPECT_EQ(f.run(q)->total, 2U);
  q.author_identity_id = f.g.text("SELECT public_id FROM source_identity WHERE id=?1", f.ann_id);
  EXPECT_EQ(f.run(q)->total, 2U);
  q.author_identity_id = "nobody";
  EXPECT_EQ(f.run(q)->total, 0U);

  // A hidden person's messages leave the unfiltered search only.
  f.g.hide(f.ann);
  EXPECT_EQ(f.run(f.query("contract"))->total, 1U);
  q.author_identity_id = f.g.public_id(f.ann);
  EXPECT_EQ(f.run(q)->total, 2U);
}

TEST(MessageEvidenceSearch, ChannelCopySeenDeletedThroughAnotherAccount) {
  EvidenceFixture f;
  const auto second = f.g.account("telegram", "tg-second");
  const auto here = f.g.chat(f.tg, "sg-here", "private_supergroup", "group");
  const auto there = f.g.chat(second, "sg-there", "private_supergroup", "group");
  const auto plain = f.g.chat(f.g.account("telegram", "tg-third"), "pg-there", "private_group", "group");
  f.g.exec("UPDATE chat SET external_id='sg-shared' WHERE id IN (?1,?2,?3)", here, there, plain);
  const auto original = f.g.message(here, 0, "announcement text", 10);
  const auto copy = f.g.message(there, 0, "announcement copy", 10);
  const auto other = f.g.message(plain, 0, "announcement elsewhere", 10);
  f.g.exec("UPDATE message SET external_id='777' WHERE id IN (?1,?2,?3)", f.g.message_of(original),
           f.g.message_of(copy), f.g.message_of(other));
  f.g.exec("UPDATE message SET deleted_observed_at=9 WHERE id=?1", f.g.message_of(copy));
  auto deleted_of = [&](const std::string& text) {
    auto page = f.run(f.query(text));
    EXPECT_TRUE(page && page->items.size() == 1) << text;
    return page && !page->items.empty() && page->items[0].message.deleted_observed;
  };
  // The copy's deletion counts only with an open observation of it.
  EXPECT_TRUE(deleted_of("copy"));
  EXPECT_FALSE(deleted_of("\"announcement text\""));
  f.g.exec("INSERT INTO message_deletion_observation(message_id,artifact_id,observed_at) VALUES(?1,?2,9)",
           f.g.message_of(copy), test::MessageSearchGraph::kArtifact);
  EXPECT_TRUE(deleted_of("\"announcement text\""));
  // A plain group is not a channel copy.
  f.g.exec("UPDATE chat SET kind='private_group' WHERE id=?1", there);
  EXPECT_FALSE(deleted_of("\"announcement text\""));
  EXPECT_FALSE(deleted_of("elsewhere"));
}

TEST(MessageEvidenceSearch, ReadinessCountsCurrentRevisions) {
  EvidenceFixture f;
  auto empty = count_current_revision_evidence(f.g.store());
  ASSERT_TRUE(empty) << empty.error().describe();
  EXPECT_EQ(empty->complete_current_revisions, 0U);
  EXPECT_EQ(empty->rebuild_required_current_revisions, 0U);
  f.g.message(f.group, f.ann_id, "one", 1);
  const auto two = f.g.message(f.group, f.ann_id, "two", 2);
  f.g.exec("UPDATE message_revision SET evidence_status='rebuild_required' WHERE id=?1", two);
  auto counted = count_current_revision_evidence(f.g.store());
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->complete_current_revisions, 1U);
  EXPECT_EQ(counted->rebuild_required_current_revisions, 1U);

  auto page = search_message_evidence(f.g.store(), f.query("one"));
  ASSERT_TRUE(page) << page.error().describe();
  EXPECT_EQ(page->total, 1U);
}

}  // namespace
}  // namespace velk::graph::evidence
