#include "apps/desktop/src/source_import/import_queue.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/ingest/import_sink/export_owner.h"
#include "velk-graph/src/sources/queued_source_account.h"
#include "velk-graph/src/sources/source_import_job_rows.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/writer_lock.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::desktop::source_import {
namespace {

using graph::StoreErrorKind;

// Rows kept in memory; a write or delete can be made to miss its budget.
struct MemoryRows {
  std::map<std::string, graph::SourceImportJob> rows;
  int failing_writes = 0;
  int failing_deletes = 0;

  JobRows port() {
    return JobRows{
        [this](const graph::SourceImportJob& row) -> graph::StoreStatus {
          if (failing_writes > 0 && failing_writes-- > 0) return graph::fail(StoreErrorKind::busy);
          rows[row.id] = row;
          return {};
        },
        [this](std::string_view id) -> graph::StoreStatus {
          if (failing_deletes > 0 && failing_deletes-- > 0) return graph::fail(StoreErrorKind::busy);
          rows.erase(std::string(id));
          return {};
        },
        [this]() -> graph::StoreResult<std::vector<graph::SourceImportJob>> {
          std::vector<graph::SourceImportJob> out;
          for (const auto& [id, row] : rows) out.push_back(row);
          std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.queue_order < b.queue_order; });
          return out;
        },
    };
  }
};

native::FileGrant grant_for(const std::filesystem::path& path) {
  auto grant = native::build_file_grant(path, false, std::chrono::steady_clock::now());
  EXPECT_TRUE(grant.has_value());
  return *grant;
}

struct Queue {
  velk::testing::TempDir dir;
  MemoryRows memory;
  std::int64_t now = 1'700'000'000;
  std::unique_ptr<ImportQueue> queue = make();

  Queue() { velk::testing::write_file(dir.file("result.json"), "{}"); }
  std::unique_ptr<ImportQueue> make() { return std::make_unique<ImportQueue>(memory.port(), [this] { return now; }); }
  std::string add() {
    auto id = queue->add_job(grant_for(dir.file("result.json")), SourceKind::telegram, "telegram_json");
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }
  std::uint64_t revision(const std::string& id) { return queue->find(id)->revision; }
};

TEST(ImportQueue, ControlActionsFollowRevisionsAndRepeatHarmlessly) {
  Queue q;
  const auto id = q.add();
  ASSERT_TRUE(q.memory.rows.contains(id));
  EXPECT_EQ(q.queue->apply_action(id, 1, "stop"), std::unexpected(std::string("invalid_job_action")));
  EXPECT_EQ(q.queue->apply_action("nobody", 1, "pause"), std::unexpected(std::string("import_job_not_found")));
  // An awaiting job may not be resumed or retried; it may be paused.
  EXPECT_EQ(q.queue->apply_action(id, 1, "resume"), std::unexpected(std::string("invalid_job_action")));

  struct Step {
    std::uint64_t revision;
    std::string action;
    std::string code;  // empty: accepted
    JobState state;
    std::uint64_t revision_after;
  };
  // (awaiting confirmation is neither queued nor running: pause is refused; cancel works.)
  const std::vector<Step> steps = {
      {1, "pause", "invalid_job_action", JobState::awaiting_confirmation, 1},
      {1, "cancel", "", JobState::cancelled, 2},
      {1, "cancel", "", JobState::cancelled, 2},  // repeated: no change
      {1, "retry", "stale_revision", JobState::cancelled, 2},
      {2, "retry", "", JobState::awaiting_confirmation, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(fmt::format("{} at {}", s.action, s.revision));
    const auto applied = q.queue->apply_action(id, s.revision, s.action);
    if (s.code.empty()) {
      EXPECT_TRUE(applied.has_value()) << applied.error();
    } else {
      EXPECT_EQ(applied, std::unexpected(s.code));
    }
    EXPECT_EQ(q.queue->find(id)->state, s.state);
    EXPECT_EQ(q.revision(id), s.revision_after);
  }
  // A cancelled job has no row; after the retry it has one again.
  EXPECT_TRUE(q.memory.rows.contains(id));

  // A queued job: pause twice with the same revision changes it once.
  const auto second = q.add();
  ASSERT_TRUE(q.queue->begin_run(second) == false);  // not queued yet
  ASSERT_TRUE(q.queue->apply_action(second, 1, "cancel").has_value());
  ASSERT_TRUE(q.queue->apply_action(second, 2, "retry").has_value());
  // Dismiss: repeated with the same revision succeeds; with another the job is not found.
  ASSERT_TRUE(q.queue->apply_action(second, 3, "dismiss").has_value());
  EXPECT_FALSE(q.queue->find(second).has_value());
  EXPECT_FALSE(q.memory.rows.contains(second));
  EXPECT_TRUE(q.queue->apply_action(second, 3, "dismiss").has_value());
  EXPECT_EQ(q.queue->apply_action(second, 4, "dismiss"), std::unexpected(std::string("import_job_not_found")));
}

TEST(ImportQueue, PauseOfAQueuedJobRepeatsWithoutAnotherChange) {
  Queue q;
  const auto id = q.add();
  // Confirmed and queued the way a restored, resumed job is.
  q.queue = q.make();
  ASSERT_EQ(q.queue->restore(), 1u);
  ASSERT_TRUE(q.queue->apply_action(id, 1, "resume").has_value());
  ASSERT_EQ(q.queue->find(id)->state, JobState::queued);
  ASSERT_TRUE(q.queue->apply_action(id, 2, "pause").has_value());
  ASSERT_TRUE(q.queue->apply_action(id, 2, "pause").has_value());
  EXPECT_EQ(q.queue->find(id)->state, JobState::paused);
  EXPECT_EQ(q.revision(id), 3u);
  EXPECT_TRUE(q.queue->find(id)->pause->load());
  EXPECT_EQ(q.queue->apply_action(id, 2, "resume"), std::unexpected(std::string("stale_revision")));
}

TEST(ImportQueue, TheDismissedRingKeepsTheLastHundred) {
  Queue q;
  std::vector<std::string> ids;
  for (int i = 0; i < 101; ++i) ids.push_back(q.add());
  for (const auto& id : ids) ASSERT_TRUE(q.queue->apply_action(id, 1, "dismiss").has_value());
  EXPECT_EQ(q.queue->apply_action(ids[0], 1, "dismiss"), std::unexpected(std::string("import_job_not_found")));
  EXPECT_TRUE(q.queue->apply_action(ids[1], 1, "dismiss").has_value());
}

TEST(ImportQueue, The1025thUnfinishedJobIsRefused) {
  Queue q;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kMaxUnfinishedJobs; ++i) ids.push_back(q.add());
  const auto refused = q.queue->add_job(grant_for(q.dir.file("result.json")), SourceKind::telegram, "telegram_json");
  EXPECT_EQ(refused, std::unexpected(std::string("import_queue_full")));
  // A finished job no longer counts.
  ASSERT_TRUE(q.queue->apply_action(ids[0], 1, "cancel").has_value());
  EXPECT_TRUE(q.queue->add_job(grant_for(q.dir.file("result.json")), SourceKind::telegram, "telegram_json"));
  EXPECT_EQ(q.queue->snapshot(0, 500)["jobs"].size(), kMaxSnapshotJobs);
}

TEST(ImportQueue, ARunningJobDismissedLosesItsRowAtOnceAndItsResult) {
  Queue q;
  const auto id = q.add();
  q.queue = q.make();
  ASSERT_EQ(q.queue->restore(), 1u);
  ASSERT_TRUE(q.queue->apply_action(id, 1, "resume").has_value());
  ASSERT_TRUE(q.queue->begin_run(id));
  const auto revision = q.revision(id);
  ASSERT_TRUE(q.queue->apply_action(id, revision, "dismiss").has_value());
  EXPECT_FALSE(q.memory.rows.contains(id)) << "the row goes before the worker stops";
  EXPECT_EQ(q.queue->find(id)->state, JobState::cancelling);
  EXPECT_TRUE(q.queue->find(id)->run.cancel->load());
  q.queue->finish_run(id, std::uint64_t{42});
  EXPECT_FALSE(q.queue->find(id).has_value());
  EXPECT_TRUE(q.queue->apply_action(id, revision, "dismiss").has_value());
  q.queue = q.make();
  EXPECT_EQ(q.queue->restore(), 0u);
}

TEST(ImportQueue, ARowChangeThatMissesItsBudgetLandsAtTheNextFlush) {
  Queue q;
  const auto id = q.add();
  q.memory.failing_deletes = 1;
  ASSERT_TRUE(q.queue->apply_action(id, 1, "dismiss").has_value());
  EXPECT_TRUE(q.memory.rows.contains(id));
  EXPECT_EQ(q.queue->pending_row_changes(), 1u);
  q.queue->flush();
  EXPECT_FALSE(q.memory.rows.contains(id));
  EXPECT_EQ(q.queue->pending_row_changes(), 0u);

  // A write that fails stays pending too.
  q.memory.failing_writes = 1;
  const auto second = q.add();
  EXPECT_FALSE(q.memory.rows.contains(second));
  q.queue->flush();
  EXPECT_TRUE(q.memory.rows.contains(second));
}

// The real table: a delete that cannot have the writer within 250 ms stays
// pending, and lands once the writer is free.
TEST(ImportQueue, StoredRowsSurviveARestartAndABusyWriter) {
  velk::testing::TempDir dir;
  const auto store = graph::test::make_current_workspace(dir);
  velk::testing::write_file(dir.file("a.json"), "{}");
  velk::testing::write_file(dir.file("b.json"), "{}");
  const std::int64_t now = 1'700'000'000;
  auto queue = std::make_unique<ImportQueue>(store_job_rows(store), [&] { return now; });
  const auto a = queue->add_job(grant_for(dir.file("a.json")), SourceKind::telegram, "telegram_json");
  const auto b = queue->add_job(grant_for(dir.file("b.json")), SourceKind::vcard, "vcard");
  ASSERT_TRUE(a && b);
  // A row the queue never imports, and one placed late in the order.
  graph::SourceImportJob other = *graph::read_source_import_job_rows(store)->begin();
  other.id = "whatsapp-row";
  other.source = "whatsapp";
  ASSERT_TRUE(graph::write_source_import_job_row(store, other));
  graph::SourceImportJob late = other;
  late.id = "late-row";
  late.source = "telegram";
  late.queue_order = 7;
  ASSERT_TRUE(graph::write_source_import_job_row(store, late));
  velk::testing::write_file(dir.file("b.json"), "{\"changed\":1}");

  queue = std::make_unique<ImportQueue>(store_job_rows(store), [&] { return now; });
  ASSERT_EQ(queue->restore(), 3u);
  const auto rows = graph::read_source_import_job_rows(store);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 3u) << "the whatsapp row is deleted";
  EXPECT_EQ(queue->find(*a)->state, JobState::interrupted);
  EXPECT_FALSE(queue->find(*a)->blocked);
  EXPECT_TRUE(queue->find(*b)->blocked);
  EXPECT_EQ(queue->find(*b)->error_code, "invalid_file_grant");
  EXPECT_EQ(queue->apply_action(*b, 1, "resume"), std::unexpected(std::string("invalid_file_grant")));
  const auto view = queue->snapshot(0, 50);
  EXPECT_EQ(view["jobs"][1]["errorCode"], "invalid_file_grant");
  EXPECT_EQ(view["jobs"][1]["capabilities"]["resume"], false);
  EXPECT_EQ(queue->next_order(), 8u);
  const auto next = queue->add_job(grant_for(dir.file("a.json")), SourceKind::telegram, "telegram_json");
  EXPECT_EQ(queue->find(*next)->order, 8u);

  {
    auto writer = graph::WriterLock::acquire(store.writer_lock(), store.import_gate(), std::chrono::seconds(5),
                                             std::nullopt);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(queue->apply_action(*a, 1, "dismiss").has_value());
    EXPECT_EQ(queue->pending_row_changes(), 1u);
  }
  queue->flush();
  EXPECT_EQ(queue->pending_row_changes(), 0u);
  EXPECT_EQ(graph::read_source_import_job_rows(store)->size(), 3u);  // b, late and next
}

TEST(ImportQueue, AddedExportsAreDetectedConfirmedAndKeyedByTheirOwner) {
  Queue q;
  const auto root = q.dir.file("export");
  std::filesystem::create_directories(root);
  const std::string json = R"({"personal_information":{"user_id":7,"first_name":"Ann"},"chats":[]})";
  velk::testing::write_file(root / "result.json", json);
  std::filesystem::create_directories(q.dir.file("empty"));
  const auto added = q.queue->add_selections({{root, true}, {root, true}, {q.dir.file("empty"), true}});
  ASSERT_EQ(added["acceptedJobIds"].size(), 2u);
  EXPECT_EQ(added["rejectedCodes"], ReplyJson::array({"unsupported_export"}));
  EXPECT_EQ(added["rejectedSelections"][0]["code"], "unsupported_export");
  EXPECT_EQ(added["jobs"][0]["waitReason"], "owner_confirmation");
  const auto first = added["acceptedJobIds"][0].get<std::string>();
  const auto second = added["acceptedJobIds"][1].get<std::string>();

  // Confirmation waits for detection.
  EXPECT_EQ(q.queue->confirm(first, 1, {}), std::unexpected(std::string("invalid_job_action")));
  for (const auto& id : {first, second}) ASSERT_TRUE(q.queue->detect(id).has_value());
  const auto owner = graph::import_sink::detect_export_owner(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  ASSERT_TRUE(owner.has_value());
  const auto key = graph::queued_source_account_key("telegram", owner->external_id);
  EXPECT_EQ(q.queue->find(first)->account_key, "Telegram:" + key);
  EXPECT_EQ(q.queue->confirm(first, 1, {}), std::unexpected(std::string("stale_revision")));
  ASSERT_TRUE(q.queue->confirm(first, 2, {}).has_value());
  ASSERT_TRUE(q.queue->confirm(first, 2, {}).has_value());  // repeated: no change
  EXPECT_EQ(q.queue->find(first)->state, JobState::queued);
  EXPECT_EQ(q.revision(first), 3u);
  EXPECT_EQ(q.memory.rows.at(first).is_confirmed, true);

  // The second export of the same account waits behind the first.
  ASSERT_TRUE(q.queue->confirm(second, 2, {}).has_value());
  const auto view = q.queue->snapshot(0, 50);
  EXPECT_EQ(view["jobs"][0]["waitReason"], nullptr);
  EXPECT_EQ(view["jobs"][1]["waitReason"], "same_account");
  EXPECT_EQ(view["counts"]["queued"], 1);
  EXPECT_EQ(view["counts"]["waiting"], 1);

  // After a restart the confirmed job comes back interrupted and confirms
  // itself again once resumed and detected.
  q.queue = q.make();
  ASSERT_EQ(q.queue->restore(), 2u);
  ASSERT_TRUE(q.queue->apply_action(first, 1, "resume").has_value());
  ASSERT_TRUE(q.queue->detect(first).has_value());
  EXPECT_EQ(q.queue->find(first)->state, JobState::queued);
  EXPECT_TRUE(q.queue->find(first)->confirmed);
}

}  // namespace
}  // namespace velk::desktop::source_import
