#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/change_domains.h"
#include "velk-graph/src/storage/sql_functions.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/writer_gate/writer_gate.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

std::uint64_t discards(const Store& store, DiscardReason reason) {
  return store.pool().statistics().discards[static_cast<std::size_t>(reason)];
}

sqlite3* engine_of(const Store& store) {
  auto conn = store.connection();
  EXPECT_TRUE(conn) << conn.error().describe();
  return conn ? (*conn)->handle() : nullptr;
}

class PoolTest : public ::testing::Test {
 protected:
  Store build(std::size_t max_idle = kWorkspaceMaxIdle) {
    auto config = test::config_for(dir.file("workspace.db"), test::kRawKey);
    config.max_idle = max_idle;
    auto store = Store::build(std::move(config));
    test::init_workspace(store, "CREATE TABLE IF NOT EXISTS t(x)");
    return store;
  }
  TempDir dir;
};

TEST_F(PoolTest, ReuseIsLastInFirstOut) {
  auto store = build();
  sqlite3* first = engine_of(store);
  EXPECT_EQ(engine_of(store), first);
  {
    auto a = store.connection();
    auto b = store.connection();
    ASSERT_TRUE(a && b);
    EXPECT_NE((*a)->handle(), (*b)->handle());
    EXPECT_EQ(store.pool().statistics().peak_checked_out, 2u);
    sqlite3* b_handle = (*b)->handle();
    a = StoreResult<PooledConnection>(fail(StoreErrorKind::busy));  // a goes back first
    b = StoreResult<PooledConnection>(fail(StoreErrorKind::busy));  // b goes back last
    EXPECT_EQ(engine_of(store), b_handle);                           // most recently returned serves next
  }
  EXPECT_GE(store.pool().statistics().reuses, 2u);
  EXPECT_EQ(store.pool().statistics().checked_out, 0u);
}

TEST_F(PoolTest, NoReuseWithMaxIdleZero) {
  auto store = build(0);
  auto before = store.pool().statistics().opens_completed;
  engine_of(store);
  engine_of(store);
  EXPECT_EQ(store.pool().statistics().opens_completed, before + 2);
  EXPECT_EQ(store.pool().statistics().reuses, 0u);
  EXPECT_EQ(store.pool().idle_count(), 0u);
}

TEST_F(PoolTest, AConnectionThatGainedAFunctionIsNotReused) {
  auto store = build();
  {
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    sqlite3* dirty = (*conn)->handle();
    const auto before = function_registrations(dirty);
    ASSERT_TRUE(register_affect_source_digest(dirty));
    EXPECT_EQ(function_registrations(dirty), before + 1);
  }
  const auto reuses = store.pool().statistics().reuses;
  const auto opens = store.pool().statistics().opens_completed;
  auto next = store.connection();
  ASSERT_TRUE(next);
  EXPECT_EQ(store.pool().statistics().reuses, reuses);
  EXPECT_EQ(store.pool().statistics().opens_completed, opens + 1);
}

TEST_F(PoolTest, ReturnPathClosesOrRestoresDirtyConnections) {
  struct Case {
    const char* name;
    const char* dirty;  // run on the connection before it goes back
    bool reused;
  };
  const Case cases[] = {
      {"open transaction", "BEGIN; INSERT INTO t VALUES(1);", false},
      {"temporary table", "CREATE TEMP TABLE scratch(x)", false},
      {"attached database", "ATTACH ':memory:' AS extra", false},
      {"changed cache size", "PRAGMA cache_size = -4096", true},
      {"foreign keys off", "PRAGMA foreign_keys = OFF", true},
      {"clean", "SELECT 1", true},
  };
  for (const auto& c : cases) {
    auto store = build();
    auto conn = store.connection();
    ASSERT_TRUE(conn) << c.name;
    auto baseline = conn->baseline();
    ASSERT_TRUE((*conn)->exec(c.dirty)) << c.name;
    conn = StoreResult<PooledConnection>(fail(StoreErrorKind::busy));
    auto reuses = store.pool().statistics().reuses;
    auto next = store.connection();
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(store.pool().statistics().reuses == reuses + 1, c.reused) << c.name;
    if (c.reused) {
      auto state = read_connection_state(**next);
      ASSERT_TRUE(state);
      EXPECT_EQ(*state, baseline) << c.name;
    } else {
      EXPECT_EQ(discards(store, DiscardReason::reset_failed), 1u) << c.name;
      EXPECT_TRUE((*next)->autocommit()) << c.name;
    }
  }
}

TEST_F(PoolTest, ReplacedFileDiscardsIdleConnectionsAsOtherFile) {
  auto store = build();
  {
    // Files are replaced only after their log was folded in.
    auto conn = store.connection();
    ASSERT_TRUE((*conn)->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;"));
  }
  // Replace the file by another one at the same path (new inode).
  auto other_path = dir.file("other.db");
  {
    auto other = test::make_store(other_path, test::kRawKey).connection();
    ASSERT_TRUE(other && (*other)->exec("CREATE TABLE t(x)"));
  }
  std::filesystem::rename(other_path, dir.file("workspace.db"));
  auto opens = store.pool().statistics().opens_completed;
  engine_of(store);
  EXPECT_EQ(store.pool().statistics().opens_completed, opens + 1);
  EXPECT_EQ(discards(store, DiscardReason::other_file), 1u);
}

TEST_F(PoolTest, InvalidationRetiresEverythingAndSignalsWork) {
  auto store = build();
  auto token = store.pool().work_token();
  auto held = store.connection();
  ASSERT_TRUE(held);
  engine_of(store);  // leaves one idle connection
  auto before = store.generations();
  invalidate_store_connection(store.pool());
  EXPECT_TRUE(token->load());
  EXPECT_NE(store.generations(), before);
  EXPECT_EQ(store.pool().idle_count(), 0u);
  held = StoreResult<PooledConnection>(fail(StoreErrorKind::busy));  // an older connection coming back is closed
  EXPECT_EQ(store.pool().idle_count(), 0u);
  EXPECT_EQ(discards(store, DiscardReason::retired), 2u);
  // New checkouts still work but are never kept.
  engine_of(store);
  EXPECT_EQ(store.pool().idle_count(), 0u);
}

TEST_F(PoolTest, ClosedGateRefusesCheckoutsAndClosesReturns) {
  auto store = build();
  auto held = store.connection();
  ASSERT_TRUE(held);
  store.pool().close_gate();
  EXPECT_EQ(store.pool().gate_users(), 1);
  auto refused = store.connection();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::busy);
  held = StoreResult<PooledConnection>(fail(StoreErrorKind::busy));
  EXPECT_EQ(discards(store, DiscardReason::pool_closed), 1u);
  EXPECT_EQ(store.pool().gate_users(), 0);
  store.pool().reopen_gate();
  EXPECT_TRUE(store.connection());
}

TEST_F(PoolTest, ConnectionDroppedDuringUnwindingIsClosed) {
  auto store = build();
  try {
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(discards(store, DiscardReason::reset_failed), 1u);
  EXPECT_EQ(store.pool().idle_count(), 0u);
}

TEST_F(PoolTest, ExpectedVersionIsCheckedAtCheckout) {
  auto store = build();
  {
    auto conn = store.connection();
    ASSERT_TRUE((*conn)->exec("PRAGMA user_version = 272"));
  }
  struct Case {
    std::int64_t expected;
    bool ok;
    bool too_new_detail;
  };
  for (auto c : {Case{272, true, false}, Case{271, false, true}, Case{273, false, false}}) {
    auto versioned = store.with_expected_version(c.expected);
    auto conn = versioned.connection();
    EXPECT_EQ(conn.has_value(), c.ok) << c.expected;
    if (!conn) {
      EXPECT_EQ(conn.error().kind, StoreErrorKind::workspace_schema_obsolete);
      EXPECT_EQ(conn.error().source.has_value(), c.too_new_detail) << c.expected;
    }
  }
  // The refused connection went back normally and serves a handle without a version.
  EXPECT_EQ(discards(store, DiscardReason::reset_failed), 0u);
  EXPECT_TRUE(store.connection());
}

TEST(StoreHandleFlags, AddedFlagsFollowTheTrackingMode) {
  TempDir dir;
  struct Case {
    ChangeTrackingMode mode;
    std::uint32_t mask;
    std::uint32_t bits;
    bool new_handle;
    std::uint32_t new_mask;
  };
  const Case cases[] = {
      {ChangeTrackingMode::untracked, 0, 4, false, 0},
      {ChangeTrackingMode::per_row, 0, 4, true, 4},
      {ChangeTrackingMode::fixed_mask, 5, 4, false, 0},
      {ChangeTrackingMode::fixed_mask, 5, 2, true, 7},
  };
  for (const auto& c : cases) {
    auto config = test::config_for(dir.file("w.db"), test::kRawKey);
    config.tracking_mode = c.mode;
    config.tracking_mask = c.mask;
    auto store = Store::build(std::move(config));
    auto added = store_handle_with_added_flags(store, c.bits);
    ASSERT_EQ(added.has_value(), c.new_handle);
    auto clone = clone_store_handle_with_flags(store, c.bits);
    if (c.new_handle) {
      EXPECT_EQ(added->tracking_mode(), ChangeTrackingMode::fixed_mask);
      EXPECT_EQ(added->tracking_mask(), c.new_mask);
      EXPECT_EQ(clone.tracking_mask(), c.new_mask);
    } else {
      EXPECT_EQ(clone.tracking_mode(), c.mode);
      EXPECT_EQ(clone.tracking_mask(), c.mask);
    }
    EXPECT_EQ(&clone.pool(), &store.pool());
  }
}

TEST(CachePermits, AtMostTwoEnlargedCachesAndRestoredOnReturn) {
  TempDir dir;
  auto store = test::make_store(dir.file("w.db"), test::kRawKey);
  test::init_workspace(store);
  std::vector<PooledConnection> conns;
  std::vector<std::unique_ptr<CachePermit>> slots(3);
  for (int i = 0; i < 3; ++i) conns.push_back(std::move(*store.connection()));
  EXPECT_TRUE(reserve_large_cache(slots[0], store.pool(), *conns[0], 65536).value());
  EXPECT_TRUE(reserve_large_cache(slots[1], store.pool(), *conns[1], 65536).value());
  EXPECT_FALSE(reserve_large_cache(slots[2], store.pool(), *conns[2], 65536).value());
  EXPECT_EQ(conns[0]->query_int64("PRAGMA cache_size").value(), -65536);
  EXPECT_NE(conns[2]->query_int64("PRAGMA cache_size").value(), -65536);
  // A slot that holds a permit keeps it for a second call.
  EXPECT_TRUE(reserve_large_cache(slots[0], store.pool(), *conns[0], 1024).value());
  EXPECT_EQ(store.pool().cache_permits_in_use(), 2);
  slots[0].reset();
  EXPECT_EQ(store.pool().cache_permits_in_use(), 1);
  auto baseline = conns[0].baseline();
  // Return all three; the most recently returned (conns[2]) serves first, so
  // take three to reach the one that had the enlarged cache.
  conns.clear();
  auto reuses = store.pool().statistics().reuses;
  std::vector<PooledConnection> again;
  for (int i = 0; i < 3; ++i) again.push_back(std::move(*store.connection()));
  EXPECT_EQ(store.pool().statistics().reuses, reuses + 3);
  for (auto& conn : again) EXPECT_EQ(conn->query_int64("PRAGMA cache_size").value(), baseline.pragmas[3]);
}

class TrackedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker = std::make_shared<ChangeTracker>(kAllDomainsButInternal);
    auto config = test::config_for(dir.file("w.db"), test::kRawKey);
    config.change_tracker = tracker;
    config.tracking_mode = ChangeTrackingMode::per_row;
    store = std::make_unique<Store>(Store::build(std::move(config)));
    test::init_workspace(*store, "CREATE TABLE person(id INTEGER PRIMARY KEY);"
                                 "CREATE TABLE chat(id INTEGER PRIMARY KEY)");
    tracker->take_changed();
  }
  TempDir dir;
  std::shared_ptr<ChangeTracker> tracker;
  std::unique_ptr<Store> store;
};

TEST_F(TrackedStore, CommitPublishesTheTablesDomainsAndRollbackNothing) {
  auto conn = store->connection();
  ASSERT_TRUE(conn);
  auto seq = tracker->sequence();
  auto wakeups = tracker->wakeups();
  ASSERT_TRUE((*conn)->exec("INSERT INTO person(id) VALUES(1)"));
  EXPECT_EQ(tracker->take_changed(), ChangeDomain::people | ChangeDomain::identity);
  EXPECT_EQ(tracker->sequence(), seq + 1);
  EXPECT_EQ(tracker->wakeups(), wakeups + 1);
  EXPECT_EQ(tracker->counter(0), 1u);

  ASSERT_TRUE((*conn)->exec("BEGIN; INSERT INTO chat(id) VALUES(1); ROLLBACK;"));
  EXPECT_EQ(tracker->take_changed(), 0u);
  ASSERT_TRUE((*conn)->exec("BEGIN; INSERT INTO chat(id) VALUES(2); INSERT INTO person(id) VALUES(2); COMMIT;"));
  EXPECT_EQ(tracker->take_changed(), ChangeDomain::messages | ChangeDomain::people | ChangeDomain::identity);
}

// Closing a connection inside a transaction makes the engine roll it back,
// which runs the rollback hook: the hook state must still be alive then.
TEST_F(TrackedStore, ConnectionClosedInsideATransactionPublishesNothing) {
  struct Case {
    const char* name;
    DiscardReason reason;
    std::function<void(PooledConnection&)> give_back;
  };
  const Case cases[] = {
      {"reset fails", DiscardReason::reset_failed, [](PooledConnection& c) { c = PooledConnection(); }},
      {"pool closed", DiscardReason::pool_closed,
       [](PooledConnection& c) {
         c.pool().close_gate();
         c = PooledConnection();
       }},
      {"pool retired", DiscardReason::retired,
       [](PooledConnection& c) {
         c.pool().invalidate();
         c = PooledConnection();
       }},
      {"unwinding", DiscardReason::reset_failed,
       [](PooledConnection& c) {
         try {
           PooledConnection held = std::move(c);
           throw std::runtime_error("writer failed");
         } catch (const std::runtime_error&) {
         }
       }},
  };
  int round = 0;
  for (const bool fixed_mask : {false, true}) {
    for (const auto& c : cases) {
      auto config = test::config_for(dir.file("closed-" + std::to_string(++round) + ".db"), test::kRawKey);
      config.change_tracker = tracker;
      config.tracking_mode = ChangeTrackingMode::per_row;
      store = std::make_unique<Store>(Store::build(std::move(config)));
      test::init_workspace(*store, "CREATE TABLE person(id INTEGER PRIMARY KEY)");
      tracker->take_changed();
      const Store handle = fixed_mask ? clone_store_handle_with_flags(*store, ChangeDomain::settings) : *store;
      auto conn = handle.connection();
      ASSERT_TRUE(conn) << c.name;
      ASSERT_TRUE((*conn)->exec("BEGIN; INSERT INTO person(id) VALUES(10);")) << c.name;
      const auto before = discards(*store, c.reason);
      const auto seq = tracker->sequence();
      c.give_back(*conn);
      EXPECT_EQ(discards(*store, c.reason), before + 1) << c.name << " fixed mask " << fixed_mask;
      EXPECT_EQ(tracker->sequence(), seq) << c.name;
      EXPECT_EQ(tracker->take_changed(), 0u) << c.name;
      store->pool().reopen_gate();
      auto next = store->connection();
      ASSERT_TRUE(next) << c.name;
      EXPECT_EQ((*next)->query_int64("SELECT COUNT(*) FROM person").value(), 0) << c.name;
      ASSERT_TRUE((*next)->exec("INSERT INTO person(id) VALUES(11)")) << c.name;
      EXPECT_EQ(tracker->take_changed(), ChangeDomain::people | ChangeDomain::identity) << c.name;
      next = StoreResult<PooledConnection>(fail(StoreErrorKind::busy));
      store.reset();
    }
  }
}

TEST_F(TrackedStore, FixedMaskHandleAnnouncesItsMask) {
  auto handle = clone_store_handle_with_flags(*store, ChangeDomain::settings);
  auto conn = handle.connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->exec("INSERT INTO person(id) VALUES(3)"));
  EXPECT_EQ(tracker->take_changed(), ChangeDomain::settings);
  conn = StoreResult<PooledConnection>(fail(StoreErrorKind::busy));
  // Back in the pool the connection tracks rows again.
  auto plain = store->connection();
  ASSERT_TRUE((*plain)->exec("INSERT INTO chat(id) VALUES(3)"));
  EXPECT_EQ(tracker->take_changed(), ChangeDomain::messages);
}

TEST_F(TrackedStore, BackgroundWritersDoNotWakeTheListener) {
  auto conn = store->connection();
  ASSERT_TRUE(conn);
  auto wakeups = tracker->wakeups();
  {
    auto entry = acquire_background_writer_gate(store->import_gate().writer_gate, [] { return false; }, "test");
    ASSERT_TRUE(entry);
    ASSERT_TRUE((*conn)->exec("INSERT INTO person(id) VALUES(4)"));
  }
  EXPECT_EQ(tracker->take_changed(), ChangeDomain::people | ChangeDomain::identity);
  EXPECT_EQ(tracker->wakeups(), wakeups);
}

}  // namespace
}  // namespace velk::graph
