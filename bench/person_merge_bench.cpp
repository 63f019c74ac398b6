// The cost of person merges and of resolving references to merged persons,
// on a workspace with the current schema.
//
//   build/bench/person_merge_bench
//
// - Merges: 10,000 owner merges of two contacts with three stable identities
//   each, 500 merges per write transaction (target: at least 1,000 merges/s).
// - References: the public id of every absorbed person resolved to its
//   survivor through its redirect.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/store.h"

namespace {

using namespace velk::graph;
using Clock = std::chrono::steady_clock;

constexpr int kMerges = 10'000;
constexpr int kPerTransaction = 500;
constexpr int kIdentitiesPerPerson = 3;
const std::string kRawKey = "x'" + std::string(64, '5') + "'";

struct Workspace {
  velk::testing::TempDir dir;
  Store store;
  std::vector<std::int64_t> persons;
  std::vector<std::string> public_ids;

  Workspace() : store(build()) {}

  Store build() {
    StoreConfig config;
    config.path = dir.file("bench.db");
    config.key_text = SecretString(kRawKey);
    return Store::build(std::move(config));
  }

  bool fill(Connection& connection) {
    if (!initialize_empty_workspace(connection, kCurrentSchemaVersion)) return false;
    if (!connection.exec("PRAGMA journal_mode=WAL; BEGIN IMMEDIATE")) return false;
    if (!connection.execute("INSERT INTO source_account(platform,external_id,owner_label,created_at) "
                            "VALUES('telegram','bench','me',1)")) {
      return false;
    }
    const std::int64_t account = connection.last_insert_rowid();
    for (int p = 0; p < 2 * kMerges; ++p) {
      auto person = create_person(connection, "contact");
      if (!person) return false;
      persons.push_back(*person);
      auto public_id = connection.query_text("SELECT public_id FROM person WHERE id=?1", *person);
      if (!public_id || !*public_id) return false;
      public_ids.push_back(**public_id);
      for (int i = 0; i < kIdentitiesPerPerson; ++i) {
        // Every identity on its own platform account id, so no two persons
        // conflict.
        const std::string external = std::to_string(p) + "-" + std::to_string(i);
        if (!connection.execute("INSERT INTO source_identity(public_id,account_id,external_id,person_id) "
                                "VALUES(?1,?2,?3,?4)",
                                "bench-" + external, account, external, *person)) {
          return false;
        }
        if (!connection.execute("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,"
                                "valid_from) VALUES(?1,?2,'bootstrap',0.0,'system',1)",
                                connection.last_insert_rowid(), *person)) {
          return false;
        }
      }
    }
    return static_cast<bool>(connection.exec("COMMIT"));
  }
};

void PersonMerges(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Workspace ws;
    auto conn = ws.store.connection();
    if (!conn || !ws.fill(**conn)) {
      state.SkipWithError("workspace setup failed");
      return;
    }
    state.ResumeTiming();
    // Contacts with the same number of stable identities, but Telegram user
    // ids differ: merging needs the owner's decision, which skips that test.
    const auto start = Clock::now();
    for (int m = 0; m < kMerges; ++m) {
      if (m % kPerTransaction == 0 && !(*conn)->exec("BEGIN IMMEDIATE")) {
        state.SkipWithError("begin failed");
        return;
      }
      auto merged = execute_person_merge(**conn, ws.persons[2 * m], ws.persons[2 * m + 1],
                                         MergeBasis::of(MergeBasisKind::owner_decision), "owner.candidate.v1",
                                         std::nullopt, std::nullopt);
      if (!merged) {
        state.SkipWithError(("merge failed: " + merged.error().describe()).c_str());
        (void)(*conn)->exec("ROLLBACK");
        return;
      }
      if ((m + 1) % kPerTransaction == 0 && !(*conn)->exec("COMMIT")) {
        state.SkipWithError("commit failed");
        return;
      }
    }
    const double merge_seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const auto resolve_start = Clock::now();
    for (int m = 0; m < kMerges; ++m) {
      auto resolved = resolve_person_ref(**conn, ws.public_ids[2 * m + 1]);
      if (!resolved || !*resolved) {
        state.SkipWithError("reference did not resolve");
        return;
      }
      benchmark::DoNotOptimize(resolved);
    }
    const double resolve_seconds = std::chrono::duration<double>(Clock::now() - resolve_start).count();
    state.counters["merges_per_s"] = kMerges / merge_seconds;
    state.counters["references_per_s"] = kMerges / resolve_seconds;
  }
}
BENCHMARK(PersonMerges)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
