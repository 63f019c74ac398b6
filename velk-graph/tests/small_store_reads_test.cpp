#include "velk-graph/src/storage/small_store_reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/merge/merge_candidate_reads.h"
#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

class SmallStoreReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(test::make_current_workspace(dir_));
    auto conn = store_->open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    conn_ = std::move(*conn);
    // The fixtures hold only the rows a read looks at, not their parents.
    ASSERT_TRUE(conn_.exec("PRAGMA foreign_keys=OFF"));
  }
  void seed(const std::string& sql) {
    auto s = conn_.exec(sql);
    ASSERT_TRUE(s) << s.error().describe() << "\n" << sql;
  }

  TempDir dir_;
  std::optional<Store> store_;
  Connection conn_;
};

constexpr const char* kPeople = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'telegram','tg','T',1),(2,'manual','m','M',1),(3,'gmail','me@x.org','G',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES
  (1,'p-1','contact',1,1),(2,'p-2','contact',1,1),(3,'p-3','contact',1,1);
)SQL";

TEST_F(SmallStoreReadsTest, OwnerPinnedIdentities) {
  seed(kPeople);
  // Identity 10 is the one real pin; every other identity of person 1 is left
  // out for one reason each.
  seed(R"SQL(
INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,strength,person_id) VALUES
  (10,'i10',1,'u10',0,'stable',1),(11,'i11',1,'u11',0,'handle',1),(12,'i12',2,'u12',0,'stable',1),
  (13,'i13',1,'username:a',0,'stable',1),(14,'i14',1,'ab:b',0,'stable',1),(15,'i15',1,'u15',0,'stable',1),
  (16,'i16',1,'u16',0,'stable',1),(17,'i17',1,'u17',0,'stable',1),(18,'i18',1,'u18',1,'stable',1),
  (19,'i19',3,'u19',0,'stable',1),(20,'i20',1,'u20',0,'stable',1);
INSERT INTO person_identity_link(identity_id,person_id,method,rule_id,evidence_strength,actor,valid_from,valid_to,
  cohort_managed) VALUES
  (10,1,'manual',NULL,1,'owner',1,NULL,0),(11,1,'manual',NULL,1,'owner',1,NULL,0),
  (12,1,'manual',NULL,1,'owner',1,NULL,0),(13,1,'manual',NULL,1,'owner',1,NULL,0),
  (14,1,'manual',NULL,1,'owner',1,NULL,0),(15,1,'split','owner.split_retained.v1',1,'owner',1,NULL,0),
  (16,1,'manual',NULL,1,'system',1,NULL,0),(17,1,'manual',NULL,1,'owner',1,NULL,1),
  (18,1,'manual',NULL,1,'owner',1,NULL,0),(19,1,'manual',NULL,1,'owner',1,5,0),
  (20,1,'split','other.rule',1,'owner',1,NULL,0);
)SQL");
  auto pins = owner_pinned_identities(conn_, 1);
  ASSERT_TRUE(pins) << pins.error().describe();
  const std::vector<PinnedIdentity> expected = {{"telegram", "tg", "u10"}, {"telegram", "tg", "u20"}};
  EXPECT_EQ(*pins, expected);
  auto none = owner_pinned_identities(conn_, 2);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SmallStoreReadsTest, MergeCandidatesWithVisibility) {
  seed(kPeople);
  seed(R"SQL(
INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES (10,'i10',1,'u10',1);
INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,note_count,
  caution_count,revision) VALUES (3,0,1,'other',1,0,0,0,1);
INSERT INTO merge_candidate(id,person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,
  resolver_version,created_at) VALUES
  (7,1,2,10,NULL,'r1',0.5,'[]','pending',3,1),(8,1,3,NULL,NULL,'r2',0.5,'[]','pending',3,1),
  (9,2,3,NULL,NULL,'r3',0.5,'[]','pending',3,1);
)SQL");
  const std::vector<std::int64_t> ids = {9, 7, 8, 7, 42};
  auto all = select_merge_candidates(conn_, ids, false);
  ASSERT_TRUE(all) << all.error().describe();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->begin()->first, 7);
  const MergeCandidatePair first{"p-1", "p-2", "i10", std::nullopt, "r1", 3};
  EXPECT_EQ(all->at(7), first);
  // Person 3 is hidden: every candidate that names it drops out, on either side.
  auto visible = select_merge_candidates(conn_, ids, true);
  ASSERT_TRUE(visible);
  ASSERT_EQ(visible->size(), 1u);
  EXPECT_EQ(visible->begin()->first, 7);
  auto empty = select_merge_candidates(conn_, {}, true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(SmallStoreReadsTest, RollbackJournalAndSimpleReads) {
  auto mode = set_rollback_journal(conn_);
  ASSERT_TRUE(mode) << mode.error().describe();
  EXPECT_EQ(*mode, "delete");
  seed(kPeople);
  seed("INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES (10,'i10',1,'u10',1);");
  EXPECT_EQ(source_identity_exists(conn_, 10).value_or(false), true);
  EXPECT_EQ(source_identity_exists(conn_, 11).value_or(true), false);
  auto quotes = claim_anchor_quotes(conn_, "no-such-claim", 4);
  ASSERT_TRUE(quotes) << quotes.error().describe();
  EXPECT_TRUE(quotes->empty());
}

TEST(ContainsLikePatternTest, EscapesWildcardsAndBackslash) {
  EXPECT_EQ(contains_like_pattern("a%b_c\\d"), "%a\\%b\\_c\\\\d%");
  EXPECT_EQ(contains_like_pattern(""), "%%");
}

// Strategy outcomes: run "pub" is shareable; "priv" names owner feedback;
// "arr" has an array request; action "restored" came from a backup.
constexpr const char* kStrategy = R"SQL(
INSERT INTO strategy_run(id,goal_version_id,request_key,run_version,request_json,response_json,created_at) VALUES
  ('pub','gv1','k1',1,'{"plan_source":{"kind":"goal"}}','{}',1),
  ('priv','gv1','k2',2,'{"owner_goal_feedback_revision":null}','{}',1),
  ('arr','gv1','k3',3,'[]','{}',1),
  ('shared','gv1','k4',4,'{"plan_source":{"private_owner_shared":1}}','{}',1),
  ('str','gv1','k5',5,'{"plan_source":"x"}','{}',1);
INSERT INTO strategy_plan(id,run_id,status,snapshot_json,created_at) VALUES
  ('plan-pub','pub','ready','{}',1),('plan-priv','priv','ready','{}',1),('plan-arr','arr','ready','{}',1),
  ('plan-shared','shared','ready','{}',1),('plan-str','str','ready','{}',1);
INSERT INTO strategy_action(id,plan_id,action_key,ordinal,snapshot_json,created_at) VALUES
  ('act','plan-pub','a',1,'{"person_id":"p-9","person_name":"Zed Hidden"}',1),
  ('restored','plan-pub','b',2,'{}',1),
  ('act-priv','plan-priv','a',1,'{}',1),('act-arr','plan-arr','a',1,'{}',1),
  ('act-shared','plan-shared','a',1,'{}',1),('act-str','plan-str','a',1,'{}',1);
)SQL";

TEST_F(SmallStoreReadsTest, StrategyOutcomeSearchFiltersAndPages) {
  seed(kStrategy);
  seed(R"SQL(
INSERT INTO backup_import_entity_map(provenance_id,source_table,source_key,target_table,target_key,outcome)
  VALUES ('prov','strategy_action','x','strategy_action','restored','imported');
INSERT INTO strategy_action_outcome(id,action_id,outcome_kind,notes,occurred_at,created_at) VALUES
  ('o1','act','met','talk 100% sure',50,1),('o2','act','met','talk',60,1),('o3','act','met','talk',60,1),
  ('o4','act','met','talk',40,1),('o5','act','met','talk',30,1),
  ('r1','restored','met','talk',70,1),('x1','act-priv','met','talk',70,1),('x2','act-arr','met','talk',70,1),
  ('x3','act-shared','met','talk',70,1),('x4','act-str','met','talk',70,1);
)SQL");
  // Keyset paging, two per page: newest first, ties by id descending.
  std::vector<std::string> seen;
  std::optional<StrategyOutcomeCursor> cursor;
  int pages = 0;
  do {
    auto page = search_strategy_outcomes(conn_, "talk", 2, cursor, nullptr);
    ASSERT_TRUE(page) << page.error().describe();
    for (const auto& hit : page->hits) seen.push_back(hit.outcome_id);
    cursor = page->next_cursor;
    ASSERT_LT(++pages, 10);
  } while (cursor);
  EXPECT_EQ(seen, (std::vector<std::string>{"o3", "o2", "o1", "o4", "o5"}));
  EXPECT_EQ(pages, 3);

  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"100%", {"o1"}},          // a literal percent sign
      {"0%", {"o1"}},
      {"%", {"o1"}},
      {"t_lk", {}},              // the underscore is no wildcard
      {"p-9", {"o3", "o2", "o1", "o4", "o5"}},  // the snapshot's person id
      {"Zed", {}},               // the person's name is not searched
  };
  for (const auto& c : cases) {
    auto page = search_strategy_outcomes(conn_, c.text, 21, std::nullopt, nullptr);
    ASSERT_TRUE(page) << c.text;
    std::vector<std::string> ids;
    for (const auto& hit : page->hits) ids.push_back(hit.outcome_id);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
  auto first = search_strategy_outcomes(conn_, "100", 21, std::nullopt, nullptr);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->hits.size(), 1u);
  const StrategyOutcomeHit expected{"o1", "gv1", "met", "talk 100% sure", 50, "p-9", "pub", "outcome"};
  EXPECT_EQ(first->hits[0], expected);
  EXPECT_FALSE(first->next_cursor);
}

TEST_F(SmallStoreReadsTest, StrategyOutcomeSearchLimitsAndStoppedQueries) {
  seed(kStrategy);
  std::string values;
  for (int i = 0; i < 30; ++i) {
    values += std::string(i ? "," : "") + "('n" + std::to_string(100 + i) + "','act','met','talk'," +
              std::to_string(i) + ",1)";
  }
  seed("INSERT INTO strategy_action_outcome(id,action_id,outcome_kind,notes,occurred_at,created_at) VALUES " +
       values);
  auto page = search_strategy_outcomes(conn_, "talk", 500, std::nullopt, nullptr);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->hits.size(), kMaxStrategyOutcomePage);
  ASSERT_TRUE(page->next_cursor);
  EXPECT_EQ(page->next_cursor->outcome_id, page->hits.back().outcome_id);

  auto zero = search_strategy_outcomes(conn_, "talk", 0, std::nullopt, nullptr);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, StoreErrorKind::invalid_selection);

  QueryContext stopped;
  auto token = std::make_shared<std::atomic<bool>>(true);
  stopped.cancellation_tokens.push_back(token);
  auto cancelled = search_strategy_outcomes(conn_, "talk", 5, std::nullopt, &stopped);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, StoreErrorKind::cancelled);
}

TEST(FindDecisionSetTest, PicksTheNamedEntry) {
  struct Entry {
    std::string name;
    int value;
  };
  const std::vector<Entry> entries = {{"t7-decisions-2026-11-24", 1}, {"t7-decisions-2026-11-24.1", 2}};
  const Entry* found = find_decision_set(std::span<const Entry>(entries));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->value, 2);
  EXPECT_EQ(find_decision_set(std::span<const Entry>(entries.data(), 1)), nullptr);
}

}  // namespace
}  // namespace velk::graph
