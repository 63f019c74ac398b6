// Store stress harness: many readers and writers on one workspace file at once.
//
//   build/bench/store_stress_bench [seconds=20] [readers=16] [writers=16]
//
// Phases:
//   1. one reader alone, then `readers` readers together (reads per second);
//   2. the mixed load for `seconds`: `readers` readers; `writers` writers in
//      three kinds (deadline writers with the owner-facing 1.5 s budget,
//      try-briefly writers, blocking writers); one background writer taking
//      the lock only when the owner's work leaves room; a second store on the
//      same file writing through its own pool; a pool invalidation every 2 s.
// It prints commits, reads and errors by kind, p50/p99 of a write and of a
// checkout, each writer kind's share of the commits, and then verifies that
// nothing was lost: every reported commit is one row, rows nobody reported are
// absent, the integrity and foreign-key checks are clean. Exit status 1 when
// the verification fails.
//
// Under ThreadSanitizer (-DVELK_TSAN=ON, build-tsan):
//   TSAN_OPTIONS=suppressions=bench/tsan_suppressions.txt build-tsan/bench/store_stress_bench 8 8 8
// The suppressions name only races inside the encryption engine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/write_helper.h"
#include "velk-graph/src/writer_gate/background_writer.h"
#include "velk-graph/src/writer_gate/import_gate.h"

namespace {

using namespace velk::graph;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kOwnerBudget{1500};

enum class WriterKind { deadline, try_briefly, blocking, background, second_store };
constexpr const char* kKindNames[] = {"deadline", "try_briefly", "blocking", "background", "second_store"};

struct Samples {
  std::mutex mutex;
  std::vector<double> write_us;
  std::vector<double> checkout_us;
  std::vector<double> deadline_write_us;
  std::map<std::string, std::uint64_t> errors;
  void error(const std::string& code) {
    std::lock_guard l(mutex);
    ++errors[code];
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

constexpr const char* kPassphrase = "stress passphrase";

Store make_store(const std::filesystem::path& path) {
  StoreConfig config;
  config.path = path;
  config.key_text = SecretString(kPassphrase);
  return Store::build(std::move(config));
}

// Reads for `duration` on `threads` threads; answers reads per second.
// The store in use now. An invalidated store is retired for good (its pool
// closes whatever comes back), so, as every caller must, the harness drops it
// and builds a new one on the same file.
class CurrentStore {
 public:
  explicit CurrentStore(Store store) : store_(std::make_shared<const Store>(std::move(store))) {}
  std::shared_ptr<const Store> get() const {
    std::lock_guard l(mutex_);
    return store_;
  }
  void replace(Store store) {
    auto next = std::make_shared<const Store>(std::move(store));
    std::lock_guard l(mutex_);
    store_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Store> store_;
};

double read_phase(const CurrentStore& current, int threads, std::chrono::milliseconds duration, Samples* samples,
                  std::atomic<bool>* stop_early = nullptr) {
  std::atomic<std::uint64_t> reads{0};
  std::atomic<bool> stop{false};
  std::vector<std::jthread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::uint64_t n = 0;
      std::vector<double> checkouts;
      while (!stop.load(std::memory_order_relaxed) && !(stop_early && stop_early->load())) {
        const auto store = current.get();
        const auto t0 = Clock::now();
        auto conn = store->connection();
        if (samples && (n % 16) == 0) checkouts.push_back(micros(Clock::now() - t0));
        if (!conn) {
          if (samples) samples->error(std::string("read checkout ") + std::string(code_text(conn.error().kind)));
          continue;
        }
        auto stmt = (*conn)->cached("SELECT v FROM item WHERE id = ?1");
        if (!stmt || !stmt->bind_all(static_cast<std::int64_t>((n * 7919 + static_cast<std::uint64_t>(t)) % 1000 + 1))) {
          if (samples) samples->error("read prepare");
          continue;
        }
        auto row = stmt->step();
        if (!row && samples) samples->error(std::string("read ") + std::string(code_text(row.error().kind)));
        stmt->reset();
        ++n;
      }
      reads.fetch_add(n);
      if (samples) {
        std::lock_guard l(samples->mutex);
        samples->checkout_us.insert(samples->checkout_us.end(), checkouts.begin(), checkouts.end());
      }
    });
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(duration);
  stop = true;
  pool.clear();
  return static_cast<double>(reads.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

StoreStatus insert_row(Connection& conn, int writer, std::int64_t seq) {
  auto stmt = conn.cached("INSERT INTO item(writer, seq, v, parent) VALUES(?1, ?2, 'row', ?3)");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(writer, seq, static_cast<std::int64_t>(writer + 1)); !b) return b;
  return stmt->run();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int readers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
  const int writers = argc > 3 ? std::max(3, std::atoi(argv[3])) : 16;

  velk::testing::TempDir dir;
  const auto path = dir.file("stress.db");
  Store store = make_store(path);
  {
    auto conn = store.connection();
    if (!conn || !(*conn)->exec("PRAGMA journal_mode=WAL;"
                                "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                                "CREATE TABLE item(id INTEGER PRIMARY KEY, writer INTEGER, seq INTEGER, v TEXT NOT NULL,"
                                " parent INTEGER REFERENCES parent(id), UNIQUE(writer, seq));")) {
      std::fprintf(stderr, "setup failed\n");
      return 2;
    }
    auto seeded = store_write(store, WriteOptions{}, [&](Connection& c) -> StoreStatus {
      for (int w = -1; w < writers + 2; ++w) {
        auto s = c.exec("INSERT INTO parent(id) VALUES(" + std::to_string(w + 1) + ")");
        if (!s) return s;
      }
      for (int i = 0; i < 1000; ++i) {
        if (auto s = insert_row(c, -1, i); !s) return s;
      }
      return {};
    });
    if (!seeded) {
      std::fprintf(stderr, "seed failed\n");
      return 2;
    }
  }

  CurrentStore current(store);
  const double one_reader = read_phase(current, 1, 2000ms, nullptr);
  const double many_readers = read_phase(current, readers, 2000ms, nullptr);
  std::printf("reads/s: 1 reader %.0f, %d readers %.0f (%.1fx)\n", one_reader, readers, many_readers,
              many_readers / one_reader);
  const auto stats = store.pool().statistics();
  std::printf("pool after the read phases: reuses %llu, opens %llu, discarded for no room %llu\n",
              static_cast<unsigned long long>(stats.reuses), static_cast<unsigned long long>(stats.opens_completed),
              static_cast<unsigned long long>(stats.discards[0]));

  Samples samples;
  std::atomic<bool> stop{false};
  std::vector<std::atomic<std::int64_t>> committed(static_cast<std::size_t>(writers + 2));
  std::vector<WriterKind> kinds;
  for (int w = 0; w < writers; ++w) kinds.push_back(static_cast<WriterKind>(w % 3));
  kinds.push_back(WriterKind::background);
  kinds.push_back(WriterKind::second_store);
  // Its own pool and its own writer lock: only the engine keeps the two apart.
  const Store second = make_store(path);

  std::vector<std::jthread> threads;
  for (int w = 0; w < static_cast<int>(kinds.size()); ++w) {
    threads.emplace_back([&, w] {
      const WriterKind kind = kinds[static_cast<std::size_t>(w)];
      std::int64_t seq = 0;
      std::vector<double> times, deadline_times;
      while (!stop.load()) {
        const auto store_now = current.get();
        const Store& store = *store_now;
        const auto t0 = Clock::now();
        StoreStatus status;
        switch (kind) {
          case WriterKind::deadline: {
            WriteOptions options;
            options.deadline_budget = kOwnerBudget;
            status = store_write(store.with_writer_wait(WriterWaitMode::deadline), options, [&](Connection& c) { return insert_row(c, w, seq); });
            break;
          }
          case WriterKind::try_briefly:
            status = store_write(store.with_writer_wait(WriterWaitMode::try_briefly), WriteOptions{}, [&](Connection& c) { return insert_row(c, w, seq); });
            break;
          case WriterKind::blocking:
            status = store_write(store, WriteOptions{}, [&](Connection& c) { return insert_row(c, w, seq); });
            break;
          case WriterKind::second_store:
            status = store_write(second, WriteOptions{}, [&](Connection& c) { return insert_row(c, w, seq); });
            break;
          case WriterKind::background: {
            auto guard = try_acquire_background_writer(store.writer_lock(), store.import_gate(), &stop, {},
                                                       "stress background", {});
            if (!guard) {
              status = fail(guard.error());
            } else if (!*guard) {
              std::this_thread::sleep_for(1ms);
              continue;  // no room this round: not an error
            } else {
              auto conn = store.connection();
              if (!conn) {
                status = fail(conn.error());
              } else {
                status = run_in_write_frame(**conn, [&](Connection& c) { return insert_row(c, w, seq); });
              }
            }
            break;
          }
        }
        const double us = micros(Clock::now() - t0);
        if (status) {
          committed[static_cast<std::size_t>(w)].fetch_add(1);
          ++seq;
        } else {
          samples.error(std::string(kKindNames[static_cast<int>(kind)]) + " " +
                        std::string(code_text(status.error().kind)));
          // A failed write may still have committed if only the report was
          // lost; the sequence number moves on so the row can be told apart.
          ++seq;
        }
        (kind == WriterKind::deadline ? deadline_times : times).push_back(us);
      }
      std::lock_guard l(samples.mutex);
      samples.write_us.insert(samples.write_us.end(), times.begin(), times.end());
      samples.deadline_write_us.insert(samples.deadline_write_us.end(), deadline_times.begin(), deadline_times.end());
    });
  }
  std::atomic<int> invalidations{0};
  std::jthread invalidator([&] {
    while (!stop.load()) {
      for (int i = 0; i < 200 && !stop.load(); ++i) std::this_thread::sleep_for(10ms);
      if (stop.load()) break;
      invalidate_store_connection(current.get()->pool());
      invalidations.fetch_add(1);
      current.replace(make_store(path));
    }
  });
  const double mixed_reads =
      read_phase(current, readers, std::chrono::milliseconds(seconds * 1000), &samples);
  stop = true;
  threads.clear();
  invalidator.join();

  std::int64_t total = 0;
  std::map<int, std::int64_t> by_kind;
  for (std::size_t w = 0; w < kinds.size(); ++w) {
    total += committed[w].load();
    by_kind[static_cast<int>(kinds[w])] += committed[w].load();
  }
  std::printf("mixed %ds: commits %lld, reads/s %.0f, invalidations %d\n", seconds, static_cast<long long>(total),
              mixed_reads, invalidations.load());
  for (const auto& [kind, n] : by_kind) {
    std::printf("  %-13s commits %8lld  share %5.1f%%\n", kKindNames[kind], static_cast<long long>(n),
                total ? 100.0 * static_cast<double>(n) / static_cast<double>(total) : 0.0);
  }
  std::printf("write us p50 %.0f p99 %.0f; deadline write us p50 %.0f p99 %.0f (budget %lld ms); checkout us p50 %.0f p99 %.0f\n",
              percentile(samples.write_us, 0.5), percentile(samples.write_us, 0.99),
              percentile(samples.deadline_write_us, 0.5), percentile(samples.deadline_write_us, 0.99),
              static_cast<long long>(kOwnerBudget.count()), percentile(samples.checkout_us, 0.5),
              percentile(samples.checkout_us, 0.99));
  for (const auto& [code, n] : samples.errors) std::printf("  error %-32s %llu\n", code.c_str(), static_cast<unsigned long long>(n));

  // Verification: every reported commit is exactly one row.
  bool ok = true;
  auto conn = current.get()->connection();
  if (!conn) return 2;
  for (std::size_t w = 0; w < kinds.size(); ++w) {
    auto stmt = (*conn)->prepare("SELECT COUNT(*) FROM item WHERE writer = ?1");
    if (!stmt || !stmt->bind_all(static_cast<std::int64_t>(w)) || !stmt->step()) return 2;
    const auto rows = stmt->column_int64(0);
    if (rows != committed[w].load()) {
      std::printf("LOST: writer %zu reported %lld commits, %lld rows\n", w, static_cast<long long>(committed[w].load()),
                  static_cast<long long>(rows));
      ok = false;
    }
  }
  for (const char* check : {"PRAGMA integrity_check", "PRAGMA foreign_key_check"}) {
    auto stmt = (*conn)->prepare(check);
    if (!stmt) return 2;
    auto row = stmt->step();
    const bool clean = row && (*row ? stmt->column_text_or_empty(0) == "ok" : true);
    if (!clean) {
      std::printf("CHECK FAILED: %s\n", check);
      ok = false;
    }
  }
  if (percentile(samples.deadline_write_us, 0.99) > 1000.0 * static_cast<double>(kOwnerBudget.count()) * 1.05) {
    std::printf("deadline writes overran their budget at p99\n");
  }
  std::printf("verification: %s\n", ok ? "nothing lost" : "FAILED");
  // One machine-readable last line for scripts/bench.
  std::printf("summary: {\"reads_1\": %.0f, \"reads_many\": %.0f, \"readers\": %d, \"deadline_p99_ms\": %.1f, "
              "\"budget_ms\": %lld, \"commits\": %lld, \"lost\": %s}\n",
              one_reader, many_readers, readers, percentile(samples.deadline_write_us, 0.99) / 1000.0,
              static_cast<long long>(kOwnerBudget.count()), static_cast<long long>(total), ok ? "false" : "true");
  return ok ? 0 : 1;
}
