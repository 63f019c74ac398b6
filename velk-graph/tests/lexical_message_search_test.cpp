#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "velk-graph/src/semantic/lexical_message_search.h"
#include "velk-graph/tests/support/message_search_graph.h"

namespace velk::graph::semantic {
namespace {

std::string rev_key(std::int64_t revision) { return "evidence-revision:" + std::to_string(revision); }

// Ann and Bob write in one Telegram group; Ann also in a direct chat.
struct SearchFixture {
  test::MessageSearchGraph g;
  std::int64_t tg = g.telegram();
  std::int64_t ann = g.person();
  std::int64_t bob = g.person();
  std::int64_t ann_id = g.identity(ann, tg, "ann");
  std::int64_t bob_id = g.identity(bob, tg, "bob");
  std::int64_t group = g.chat(tg, "chat-group", "private_group", "group");
  std::int64_t direct = g.chat(tg, "chat-ann", "personal_chat", "dm", ann_id);
  std::atomic<bool> cancel{false};

  StoreResult<LexicalSearchResult> search(std::string_view query, const MessageSearchRequest& request = {},
                                          const LexicalSearchOptions* options = nullptr, bool agent = false,
                                          std::uint32_t limit = 20) {
    return run_lexical_message_search(g.conn(), query, request, request.exclude_deleted, limit, options, agent,
                                      cancel);
  }
  // Keys from both paths, which must agree.
  std::vector<std::string> keys(std::string_view query, const MessageSearchRequest& request = {},
                                LexicalSearchOptions options = {}, std::uint32_t limit = 20) {
    options.batched_ranking = false;
    auto single = search(query, request, &options, false, limit);
    EXPECT_TRUE(single) << single.error().describe();
    options.batched_ranking = true;
    auto batched = search(query, request, &options, false, limit);
    EXPECT_TRUE(batched) << batched.error().describe();
    std::vector<std::string> a, b;
    for (const auto& c : single.value_or(LexicalSearchResult{}).candidates) a.push_back(c.evidence_key);
    for (const auto& c : batched.value_or(LexicalSearchResult{}).candidates) b.push_back(c.evidence_key);
    EXPECT_EQ(a, b) << query;
    return a;
  }
};

TEST(LexicalMessageSearch, UnitMembershipsGiveTheKeys) {
  SearchFixture f;
  const auto r1 = f.g.message(f.group, f.ann_id, "quarterly budget review", 100);
  const auto r2 = f.g.message(f.group, f.bob_id, "budget numbers", 90);
  const auto r3 = f.g.message(f.group, f.bob_id, "unrelated budget", 80);
  f.g.unit("unit-b", {r1}, 1);
  f.g.unit("unit-a", {r1, r2}, 0);
  f.g.unit("unit-stale", {r2}, 0, /*stale=*/true);
  f.g.unit("unit-noise", {r3}, 0, false, /*noise=*/true);
  // r1 in two live units is listed twice (by part, then key); a stale or
  // noise membership gives the revision's own key once.
  auto keys = f.keys("\"budget\"");
  std::vector<std::string> expected_r1{"unit-a", "unit-b"};
  ASSERT_EQ(keys.size(), 4U);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "unit-a"), 2);  // r1 and r2
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "unit-b"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), rev_key(r3)), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), rev_key(r2)), 0);

  auto single = f.search("\"quarterly\"");
  ASSERT_TRUE(single) << single.error().describe();
  ASSERT_EQ(single->candidates.size(), 2U);
  EXPECT_EQ(single->candidates[0].evidence_key, "unit-a");
  EXPECT_EQ(single->candidates[1].evidence_key, "unit-b");
  EXPECT_EQ(single->candidates[0].snippet, std::optional<std::string>("\u27E6quarterly\u27E7 budget review"));
  EXPECT_EQ(single->matched, 2U);

  // The batched path counts kept revisions and snippets on request only.
  LexicalSearchOptions options;
  options.batched_ranking = true;
  auto batched = f.search("\"quarterly\"", {}, &options);
  ASSERT_TRUE(batched);
  EXPECT_EQ(batched->matched, 1U);
  EXPECT_EQ(batched->candidates[1].snippet, single->candidates[1].snippet);
  options.no_snippets = true;
  batched = f.search("\"quarterly\"", {}, &options);
  ASSERT_TRUE(batched);
  EXPECT_FALSE(batched->candidates[0].snippet);
}

TEST(LexicalMessageSearch, RequestAndOptionFilters) {
  SearchFixture f;
  const auto ann_group = f.g.message(f.group, f.ann_id, "lunch plans", 100);
  const auto bob_group = f.g.message(f.group, f.bob_id, "lunch later", 200);
  const auto ann_direct = f.g.message(f.direct, f.ann_id, "lunch today", 300);
  const auto nobody = f.g.message(f.group, 0, "lunch notice", 50);
  const std::string ann_pub = f.g.public_id(f.ann);
  const std::string bob_pub = f.g.public_id(f.bob);

  struct Case {
    const char* name;
    MessageSearchRequest request;
    LexicalSearchOptions options;
    std::vector<std::int64_t> expected;  // newest first (equal scores)
  };
  auto req = [](auto mutate) {
    MessageSearchRequest r;
    mutate(r);
    return r;
  };
  auto opt = [](auto mutate) {
    LexicalSearchOptions o;
    mutate(o);
    return o;
  };
  const std::vector<Case> cases = {
      {"everything", {}, {}, {ann_direct, bob_group, ann_group, nobody}},
      {"author", req([&](auto& r) { r.author = "person:" + ann_pub; }), {}, {ann_direct, ann_group}},
      {"unknown author", req([&](auto& r) { r.author = "person:nobody"; }), {}, {}},
      {"chat by public id", req([&](auto& r) { r.chat = "chat-ann"; }), {}, {ann_direct}},
      {"chat by id", req([&](auto& r) { r.chat = std::to_string(f.group); }), {}, {bob_group, ann_group, nobody}},
      {"dates", req([&](auto& r) { r.occurred_from = 100; r.occurred_to = 200; }), {}, {bob_group, ann_group}},
      {"person scope", req([&](auto& r) { r.person = ann_pub; }), {}, {ann_direct}},
      {"person scope widened", req([&](auto& r) { r.person = ann_pub; r.person_widen = true; }), {},
       {ann_direct, ann_group}},
      {"excluded ids", {}, opt([&](auto& o) { o.excluded_person_public_ids = "[\"" + ann_pub + "\"]"; }),
       {bob_group}},
      {"empty exclusion array", {}, opt([](auto& o) { o.excluded_person_public_ids = "[]"; }),
       {ann_direct, bob_group, ann_group, nobody}},
      {"excluded id", {}, opt([&](auto& o) { o.excluded_person_public_id = bob_pub; }), {ann_direct, ann_group}},
      {"author pool", {}, opt([&](auto& o) { o.author_person_pool = "[" + std::to_string(f.bob) + "]"; }),
       {bob_group}},
      {"platforms", {}, opt([](auto& o) { o.platforms = "[\"whatsapp\"]"; }), {}},
      {"accounts", {}, opt([&](auto& o) { o.account_ids = "[" + std::to_string(f.tg) + "]"; }),
       {ann_direct, bob_group, ann_group, nobody}},
      {"platform", req([](auto& r) { r.platform = "telegram"; }), {}, {ann_direct, bob_group, ann_group, nobody}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (auto r : c.expected) expected.push_back(rev_key(r));
    EXPECT_EQ(f.keys("\"lunch\"", c.request, c.options), expected) << c.name;
  }

  LexicalSearchOptions bad;
  bad.author_person_pool = "[\"x\"]";
  bad.batched_ranking = true;
  EXPECT_EQ(f.search("\"lunch\"", {}, &bad).error().kind, StoreErrorKind::internal_error);
}

TEST(LexicalMessageSearch, DeletedHiddenAndLinkedIn) {
  SearchFixture f;
  const auto kept = f.g.message(f.group, f.bob_id, "offsite agenda", 100);
  const auto deleted = f.g.message(f.group, f.bob_id, "offsite deleted", 110);
  const auto observed = f.g.message(f.group, f.bob_id, "offsite observed", 120);
  const auto restored = f.g.message(f.group, f.bob_id, "offsite restored", 130);
  f.g.exec("UPDATE message SET deleted_observed_at=5 WHERE id=?1", f.g.message_of(deleted));
  f.g.exec("INSERT INTO message_deletion_observation(message_id,artifact_id,observed_at) VALUES(?1,?2,5)",
           f.g.message_of(observed), test::MessageSearchGraph::kArtifact);
  f.g.exec("INSERT INTO message_deletion_observation(message_id,artifact_id,observed_at,restored_at) "
           "VALUES(?1,?2,5,6)",
           f.g.message_of(restored), test::MessageSearchGraph::kArtifact);
  MessageSearchRequest live;
  live.exclude_deleted = true;
  EXPECT_EQ(f.keys("\"offsite\"", live), (std::vector<std::string>{rev_key(restored), rev_key(kept)}));
  EXPECT_EQ(f.keys("\"offsite\"").size(), 4U);

  // A hidden author leaves every owner search unless an author is named.
  const auto secret = f.g.message(f.direct, f.ann_id, "offsite secret", 140);
  EXPECT_EQ(f.keys("\"secret\"").size(), 1U);
  f.g.hide(f.ann);
  EXPECT_TRUE(f.keys("\"secret\"").empty());
  MessageSearchRequest by_ann;
  by_ann.author = f.g.public_id(f.ann);
  EXPECT_EQ(f.keys("\"secret\"", by_ann), (std::vector<std::string>{rev_key(secret)}));
  auto agent = f.search("\"secret\"", by_ann, nullptr, /*agent=*/true);
  ASSERT_TRUE(agent) << agent.error().describe();
  EXPECT_TRUE(agent->candidates.empty());

  // LinkedIn: plain messages only, and only with their canonical event once
  // any canonical event exists.
  const auto li = f.g.account("linkedin", "li-owner");
  const auto li_chat = f.g.chat(li, "li-1", "linkedin_conversation");
  const auto li_plain = f.g.message(li_chat, 0, "roadmap draft", 10);
  f.g.message(li_chat, 0, "roadmap invite", 20, "service");
  EXPECT_EQ(f.keys("\"roadmap\""), (std::vector<std::string>{rev_key(li_plain)}));
  const auto li_canonical = f.g.message(li_chat, 0, "roadmap final", 30);
  f.g.exec("INSERT INTO canonical_linkedin_event(message_id,owner_person_id,author_person_id,conversation,"
           "container_kind,interaction_eligible,occurred_at,account_keys) VALUES(?1,?2,?2,'c','dm',1,30,'k')",
           f.g.message_of(li_canonical), f.bob);
  EXPECT_EQ(f.keys("\"roadmap\""), (std::vector<std::string>{rev_key(li_canonical)}));
  MessageSearchRequest by_artifact;
  by_artifact.artifact = test::MessageSearchGraph::kArtifact;
  EXPECT_EQ(f.keys("\"roadmap\"", by_artifact).size(), 2U);
}

TEST(LexicalMessageSearch, TiesAtTheBatchBoundaryAreAllExamined) {
  SearchFixture f;
  // 300 equal scores: the first batch (256) must take every tie, or the
  // newest message could wait in an unexamined batch.
  std::int64_t newest = 0;
  for (int i = 0; i < 300; ++i) newest = f.g.message(f.group, f.bob_id, "standup", 1000 + i);
  const auto newest_message = f.g.message_of(newest);
  LexicalSearchOptions options;
  options.batched_ranking = true;
  options.no_snippets = true;
  auto result = f.search("\"standup\"", {}, &options, false, 1);
  ASSERT_TRUE(result) << result.error().describe();
  ASSERT_EQ(result->candidates.size(), 1U);
  EXPECT_EQ(f.g.message_of(result->candidates[0].revision_id), newest_message);
  EXPECT_EQ(f.keys("\"standup\"", {}, {}, 3).size(), 3U);

  f.cancel = true;
  EXPECT_EQ(f.search("\"standup\"", {}, &options).error().kind, StoreErrorKind::cancelled);
}

TEST(LexicalMessageSearch, BatchTakesEveryTieAtItsBoundary) {
  std::vector<std::pair<double, std::int64_t>> scored;
  for (int i = 0; i < 10; ++i) scored.emplace_back(-static_cast<double>(i % 4 == 0 ? 5 : i), i);
  // Sorted scores: -9, -7, -6, then -5 four times (ids 0, 4, 5, 8), -3, -2, -1.
  auto copy = scored;
  EXPECT_EQ(take_lexical_batch(copy, 0, 3), 3U);  // -9, -7, -6
  copy = scored;
  EXPECT_EQ(take_lexical_batch(copy, 0, 4), 7U);  // the boundary is -5: every tie comes along
  std::vector<std::int64_t> batch;
  for (std::size_t i = 0; i < 7; ++i) batch.push_back(copy[i].second);
  std::sort(batch.begin(), batch.end());
  EXPECT_EQ(batch, (std::vector<std::int64_t>{0, 4, 5, 6, 7, 8, 9}));
  // From a later front, and a batch larger than the rest.
  EXPECT_EQ(take_lexical_batch(copy, 7, 2), 2U);
  EXPECT_EQ(take_lexical_batch(copy, 7, 10), 3U);
  std::vector<std::pair<double, std::int64_t>> equal(300, {1.5, 0});
  EXPECT_EQ(take_lexical_batch(equal, 0, 256), 300U);
}

TEST(LexicalMessageSearch, BatchSizes) {
  struct Case {
    std::size_t previous, kept, limit, examined, next;
  };
  const Case cases[] = {
      {256, 0, 20, 256, 512},         // nothing passed: double
      {40000, 0, 20, 256, 65536},     // clamped
      {256, 10, 20, 256, 320},        // 10 needed × 256 / 10 = 256, plus a quarter
      {256, 20, 20, 256, 256},        // nothing needed: the floor
      {256, 1, 2000, 1u << 30, 65536},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_lexical_batch_size(c.previous, c.kept, c.limit, c.examined), c.next)
        << c.previous << " " << c.kept << " " << c.limit << " " << c.examined;
  }
}

TEST(MessageVisibilitySql, AgentPolicyText) {
  const std::string sql = build_message_visibility_sql("m", "c", "a", "au", agent_message_visibility_policy());
  EXPECT_NE(sql.find("a.platform IN ('telegram','whatsapp','linkedin','facebook','twitter')"), std::string::npos);
  EXPECT_EQ(sql.find("apple"), std::string::npos);
  EXPECT_EQ(sql.find("?5"), std::string::npos);
  MessageVisibilityPolicy dossier{{"apple"}, false, false, true};
  const std::string with_apple = build_message_visibility_sql("m", "c", "a", "au", dossier);
  EXPECT_NE(with_apple.find("apple_handle_class"), std::string::npos);
  EXPECT_NE(with_apple.find("IS NOT ?5"), std::string::npos);
  EXPECT_EQ(with_apple.find("c.direct_peer_identity_id AND hidden_state"), std::string::npos);
}

}  // namespace
}  // namespace velk::graph::semantic
