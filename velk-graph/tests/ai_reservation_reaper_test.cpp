#include "velk-graph/src/storage/ai_reservation_reaper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

constexpr std::int64_t kNow = 1'700'000'000;

class AiReservationReaperTest : public ::testing::Test {
 protected:
  // A task run; `execution` names an approval (foreign keys are off while
  // seeding, so none need exist).
  void add_run(const std::string& id, const std::string& outcome, std::int64_t started_at,
               const char* execution = nullptr) {
    auto conn = store.open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    ASSERT_TRUE(conn->exec("PRAGMA foreign_keys=OFF"));
    auto s = conn->execute(
        "INSERT INTO ai_task_run(id,task_id,task_kind,model_id,input_class,outcome,estimated_input_tokens,"
        "estimated_output_tokens,estimated_cost_microusd,zdr_enforced,data_collection_denied,started_at,"
        "execution_run_id) VALUES(?1,'task','t2','model','text',?2,0,0,0,0,0,?3,?4)",
        id, outcome, started_at, execution ? std::optional<std::string>(execution) : std::nullopt);
    ASSERT_TRUE(s) << s.error().describe();
  }
  std::string outcomes() {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    return test::query_rows(**conn, "SELECT id,outcome FROM ai_task_run ORDER BY id");
  }

  TempDir dir;
  Store store = test::make_current_workspace(dir);
};

TEST_F(AiReservationReaperTest, ExpiresOnlyReservationsOlderThanHalfAnHourWithoutAnExecution) {
  add_run("a-exactly-1800", "reserved", kNow - 1800);
  add_run("b-1801", "reserved", kNow - 1801);
  add_run("c-old-with-execution", "reserved", kNow - 86'400 * 30, "approval-1");
  add_run("d-old-succeeded", "succeeded", kNow - 86'400);
  add_run("e-very-old", "reserved", 0);
  add_run("f-recent", "reserved", kNow - 5);

  auto reaped = reap_stale_ai_reservations(store, kNow);
  ASSERT_TRUE(reaped) << reaped.error().describe();
  EXPECT_EQ(*reaped, 2);
  EXPECT_EQ(outcomes(),
            "a-exactly-1800|reserved;b-1801|expired;c-old-with-execution|reserved;d-old-succeeded|succeeded;"
            "e-very-old|expired;f-recent|reserved;");

  // A second run finds nothing left.
  reaped = reap_stale_ai_reservations(store, kNow);
  ASSERT_TRUE(reaped);
  EXPECT_EQ(*reaped, 0);
}

TEST_F(AiReservationReaperTest, OnlyTheUpdateTakesTheWriter) {
  add_run("fresh", "reserved", kNow);
  // The guard is declared after the future so that on an early return the
  // writer is released before the future waits for the call.
  std::future<StoreResult<std::int64_t>> reaped;
  WriterLock::Guard held;
  ASSERT_EQ(store.writer_lock().try_lock(held), WriterLock::TryResult::acquired);

  // Nothing to reap: answered without the writer.
  struct Case {
    const char* what;
    std::int64_t now;
  };
  const Case cases[] = {
      {"only a fresh reservation", kNow},
      // The cutoff saturates instead of wrapping round to a time after
      // every reservation.
      {"the lowest time", std::numeric_limits<std::int64_t>::min() + 5},
  };
  for (const auto& c : cases) {
    reaped = std::async(std::launch::async, [&] { return reap_stale_ai_reservations(store, c.now); });
    ASSERT_EQ(reaped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
    auto result = reaped.get();
    ASSERT_TRUE(result) << c.what << ": " << result.error().describe();
    EXPECT_EQ(*result, 0) << c.what;
  }

  // Something to reap: the update waits for the writer.
  add_run("stale", "reserved", kNow - 3600);
  reaped = std::async(std::launch::async, [&] { return reap_stale_ai_reservations(store, kNow); });
  EXPECT_EQ(reaped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(outcomes(), "fresh|reserved;stale|reserved;");
  held.release();
  ASSERT_EQ(reaped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto result = reaped.get();
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(outcomes(), "fresh|reserved;stale|expired;");

  // A poisoned writer is an internal error, and nothing is written.
  add_run("stale-2", "reserved", kNow - 3600);
  {
    WriterLock::Guard poisoned;
    ASSERT_EQ(store.writer_lock().try_lock(poisoned), WriterLock::TryResult::acquired);
    poisoned.poison();
  }
  result = reap_stale_ai_reservations(store, kNow);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::internal_error);
  EXPECT_EQ(outcomes(), "fresh|reserved;stale|expired;stale-2|reserved;");
}

}  // namespace
}  // namespace velk::graph
