#include "velk-graph/src/settings/merge_run_start.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/tests/support/merge_workspace.h"

namespace velk::graph {
namespace {

using test::MergeWorkspace;

bool is_uuid_v4_text(const std::string& text) {
  static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(text, pattern);
}

class MergeRunStartTest : public ::testing::Test {
 protected:
  void hide(std::int64_t person) {
    ws_.exec(
        "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,note_count,"
        "caution_count,revision) VALUES (?1,0,1,'other',1,0,0,0,1)",
        person);
  }
  std::int64_t run_count() { return ws_.query("SELECT COUNT(*) FROM model_merge_run"); }

  MergeWorkspace ws_;
};

TEST_F(MergeRunStartTest, SelectsOnlyCandidatesWithBothPersonsVisibleAndStartsARunningRun) {
  // Candidates name the lower person id first: the hidden person sits
  // between the two visible ones so that it can be on either side.
  const auto a = ws_.add_person();
  const auto hidden = ws_.add_person();
  const auto b = ws_.add_person();
  hide(hidden);
  const auto anchor = ws_.add_identity(a);
  const auto visible = ws_.add_candidate(a, b, anchor, std::nullopt, "rule.a", "{}", 0.5, 7);
  const auto hidden_b = ws_.add_candidate(a, hidden, std::nullopt, std::nullopt, "rule.b");
  const auto hidden_a = ws_.add_candidate(hidden, b, std::nullopt, std::nullopt, "rule.c");

  auto conn = ws_.store().connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  const auto before = unix_now_secs();
  // Duplicates collapse and unknown ids are simply absent.
  const std::vector<std::int64_t> ids = {hidden_a, visible, hidden_b, visible, 999'999};
  auto started = start_merge_run(**conn, ids, ModelMergeRunKind::owner_selected);
  ASSERT_TRUE(started) << started.error().describe();
  EXPECT_TRUE((*conn)->autocommit()) << "the transaction must be committed";

  ASSERT_EQ(started->candidates.size(), 1u);
  const MergeCandidatePair expected_pair{ws_.person_public_id(a), ws_.person_public_id(b),
                                         ws_.query_text("SELECT public_id FROM source_identity WHERE id=?1", anchor),
                                         std::nullopt, "rule.a", 7};
  EXPECT_EQ(started->candidates.at(visible), expected_pair);

  const auto& run = started->run;
  EXPECT_TRUE(is_uuid_v4_text(run.public_id)) << run.public_id;
  EXPECT_EQ(run.kind, ModelMergeRunKind::owner_selected);
  EXPECT_GE(run.started_at, before);
  EXPECT_LE(run.started_at, unix_now_secs());

  auto found = find_merge_run(ws_.store(), run.public_id);
  ASSERT_TRUE(found) << found.error().describe();
  EXPECT_EQ(found->id, run.id);
  EXPECT_EQ(found->state, "running");
  EXPECT_EQ(found->merged, 0);
  EXPECT_EQ(found->kind, "owner_selected");
  EXPECT_EQ(ws_.query("SELECT started_at FROM model_merge_run WHERE id=?1", run.id), run.started_at);
  EXPECT_EQ(ws_.query("SELECT finished_at IS NULL FROM model_merge_run WHERE id=?1", run.id), 1);
}

TEST_F(MergeRunStartTest, EveryKindStartsWithItsOwnFreshPublicId) {
  struct Case {
    ModelMergeRunKind kind;
    const char* text;
  };
  // Automatic runs one at a time: the table allows a single running one.
  const Case cases[] = {{ModelMergeRunKind::owner_confident, "owner_confident"},
                        {ModelMergeRunKind::owner_selected, "owner_selected"},
                        {ModelMergeRunKind::owner_selected, "owner_selected"},
                        {ModelMergeRunKind::model_auto, "model_auto"},
                        {ModelMergeRunKind::rule_auto, "rule_auto"}};
  auto conn = ws_.store().connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  std::set<std::string> public_ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto started = start_merge_run(**conn, {}, c.kind);
    ASSERT_TRUE(started) << started.error().describe();
    EXPECT_TRUE(started->candidates.empty());
    EXPECT_TRUE(public_ids.insert(started->run.public_id).second) << "public id reused";
    auto found = find_merge_run(ws_.store(), started->run.public_id);
    ASSERT_TRUE(found) << found.error().describe();
    EXPECT_EQ(found->kind, c.text);
    EXPECT_EQ(found->state, "running");
    if (c.kind == ModelMergeRunKind::model_auto) {
      ASSERT_TRUE((*conn)->execute("UPDATE model_merge_run SET state='finished',finished_at=started_at WHERE id=?1",
                                   started->run.id));
    }
  }
}

TEST_F(MergeRunStartTest, AFailedStartLeavesNoRunAndNoOpenTransaction) {
  const auto a = ws_.add_person();
  const auto b = ws_.add_person();
  const auto candidate = ws_.add_candidate(a, b, std::nullopt, std::nullopt, "rule.a");
  auto conn = ws_.store().connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  auto first = start_merge_run(**conn, std::vector<std::int64_t>{candidate}, ModelMergeRunKind::model_auto);
  ASSERT_TRUE(first) << first.error().describe();
  ASSERT_EQ(run_count(), 1);

  // A second automatic run while one is running is refused by the table.
  for (auto kind : {ModelMergeRunKind::model_auto, ModelMergeRunKind::rule_auto}) {
    auto second = start_merge_run(**conn, std::vector<std::int64_t>{candidate}, kind);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, StoreErrorKind::database_error);
    EXPECT_TRUE((*conn)->autocommit()) << "the failed start must roll back";
    EXPECT_EQ(run_count(), 1);
  }

  // Inside a caller's transaction the start cannot begin its own and leaves
  // the caller's transaction alone.
  ASSERT_TRUE((*conn)->exec("BEGIN"));
  auto nested = start_merge_run(**conn, {}, ModelMergeRunKind::owner_selected);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind, StoreErrorKind::database_error);
  EXPECT_FALSE((*conn)->autocommit());
  ASSERT_TRUE((*conn)->exec("ROLLBACK"));
  EXPECT_EQ(run_count(), 1);
}

TEST_F(MergeRunStartTest, FindMergeRunByPublicId) {
  ws_.add_run(MergeWorkspace::run_public_id(1), "owner_selected", "finished", 3);
  ws_.add_run("00000000-0000-4000-8000-00000000000a", "owner_confident", "cancelled", 0);
  struct Case {
    std::string public_id;
    bool found;
  };
  const Case cases[] = {
      {MergeWorkspace::run_public_id(1), true},
      {MergeWorkspace::run_public_id(2), false},
      // The id is matched as stored text: another spelling is another id.
      {"00000000-0000-4000-8000-00000000000A", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.public_id);
    auto run = find_merge_run(ws_.store(), c.public_id);
    if (c.found) {
      ASSERT_TRUE(run) << run.error().describe();
      EXPECT_EQ(run->state, "finished");
      EXPECT_EQ(run->merged, 3);
      EXPECT_EQ(run->kind, "owner_selected");
    } else {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().kind, StoreErrorKind::not_found);
    }
  }
}

}  // namespace
}  // namespace velk::graph
