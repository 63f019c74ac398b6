// Store core benchmarks.
//
//   build/bench/store_bench
//
// - CheckoutReturn: take and give back a pooled connection (microseconds; the
//   key is derived once per salt, so it does not show up per iteration).
// - WriteHelperVsRaw: rows per second written in batches of 1,000 through the
//   gated write helper and through the raw engine interface in the same run;
//   the `ratio` counter is helper/raw (target: at least 0.9).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/write_helper.h"

namespace {

using namespace velk::graph;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassphrase = "benchmark passphrase";
constexpr int kBatch = 1000;

Store make_store(const std::filesystem::path& path) {
  StoreConfig config;
  config.path = path;
  config.key_text = SecretString(kPassphrase);
  auto store = Store::build(std::move(config));
  auto conn = store.connection();
  if (!conn || !(*conn)->exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS item(id INTEGER PRIMARY KEY, v TEXT NOT NULL, n INTEGER NOT NULL)")) {
    std::abort();
  }
  return store;
}

void CheckoutReturn(benchmark::State& state) {
  velk::testing::TempDir dir;
  auto store = make_store(dir.file("bench.db"));
  for (auto _ : state) {
    auto conn = store.connection();
    if (!conn) state.SkipWithError("checkout failed");
    benchmark::DoNotOptimize(conn);
  }
  state.counters["key_derivations"] = static_cast<double>(store.key_record().cache.derivations());
  state.counters["opens"] = static_cast<double>(store.pool().statistics().opens_completed);
}
BENCHMARK(CheckoutReturn);

StoreStatus insert_batch(Connection& conn, int start) {
  auto stmt = conn.cached("INSERT INTO item(v, n) VALUES(?1, ?2)");
  if (!stmt) return std::unexpected(stmt.error());
  for (int i = 0; i < kBatch; ++i) {
    if (auto b = stmt->bind_all("row value", start + i); !b) return b;
    if (auto r = stmt->run(); !r) return r;
    stmt->reset();
  }
  return {};
}

void raw_batch(sqlite3* db, sqlite3_stmt* stmt, int start) {
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (int i = 0; i < kBatch; ++i) {
    sqlite3_bind_text(stmt, 1, "row value", -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, start + i);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void WriteHelperVsRaw(benchmark::State& state) {
  velk::testing::TempDir dir;
  auto store = make_store(dir.file("helper.db"));
  auto raw_store = make_store(dir.file("raw.db"));
  // The raw side gets an engine connection keyed the same way, used directly.
  auto raw_conn = raw_store.open_connection();
  if (!raw_conn) {
    state.SkipWithError("raw open failed");
    return;
  }
  sqlite3* db = raw_conn->handle();
  sqlite3_stmt* raw_stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO item(v, n) VALUES(?1, ?2)", -1, &raw_stmt, nullptr);

  Clock::duration helper_time{}, raw_time{};
  std::int64_t rows = 0;
  int start = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto written = store_write(store, WriteOptions{}, [&](Connection& c) { return insert_batch(c, start); });
    auto t1 = Clock::now();
    raw_batch(db, raw_stmt, start);
    auto t2 = Clock::now();
    if (!written) state.SkipWithError("helper write failed");
    helper_time += t1 - t0;
    raw_time += t2 - t1;
    rows += kBatch;
    start += kBatch;
  }
  sqlite3_finalize(raw_stmt);
  auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  double helper_rate = rows / secs(helper_time);
  double raw_rate = rows / secs(raw_time);
  state.counters["helper_rows_per_s"] = helper_rate;
  state.counters["raw_rows_per_s"] = raw_rate;
  state.counters["ratio"] = helper_rate / raw_rate;
}
BENCHMARK(WriteHelperVsRaw)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
