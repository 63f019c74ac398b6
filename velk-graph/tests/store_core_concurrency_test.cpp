#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/change_domains.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_helper.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

TEST(StoreCoreConcurrency, WritersReadersAndInvalidationTogether) {
  velk::testing::TempDir dir;
  auto tracker = std::make_shared<ChangeTracker>(kAllDomainsButInternal);
  auto config = test::config_for(dir.file("w.db"), test::kRawKey);
  config.change_tracker = tracker;
  config.tracking_mode = ChangeTrackingMode::per_row;
  auto store = Store::build(std::move(config));
  test::init_workspace(store, "CREATE TABLE person(id INTEGER PRIMARY KEY, n INTEGER)");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      Store handle = t % 2 ? store.with_writer_wait(WriterWaitMode::deadline) : store;
      for (int i = 0; i < 40; ++i) {
        auto r = store_write(handle, WriteOptions{.enter_gate = (i % 3 == 0), .change_signal = 0, .deadline_budget = std::nullopt}, [&](Connection& conn) -> StoreStatus {
          return conn.execute("INSERT INTO person(n) VALUES(?1)", t * 1000 + i);
        });
        if (r) ok.fetch_add(1);
        auto conn = handle.connection();
        if (conn) (void)(*conn)->query_int64("SELECT COUNT(*) FROM person");
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      auto bg = try_acquire_background_writer(store, nullptr, {}, "bg");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      invalidate_store_connection(store.pool());
    }
  });
  for (auto& th : threads) th.join();
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM person").value(), ok.load());
  EXPECT_EQ(store.pool().statistics().checked_out, 1u);
}

}  // namespace
}  // namespace velk::graph
