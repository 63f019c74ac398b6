// The owner's contact list over a generated workspace of 100,000 persons.
//
//   build/bench/contact_list_bench
//
// Targets (reported as counters; the first refresh is timed once):
// - full refresh of the contact projection and its side tables;
// - a refresh with nothing changed: under 10 ms;
// - the first page of the plain list: p95 under 20 ms;
// - a text search page: p95 under 50 ms;
// - an unchanged window (key, revision and comparison, no rows): under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/src/people_search/contact_list.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/store.h"

namespace {

using namespace velk::graph;
using Clock = std::chrono::steady_clock;

constexpr int kPersons = 100'000;
constexpr std::int64_t kNow = 1'800'000'000;
const std::string kRawKey = "x'" + std::string(64, '7') + "'";

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double p95(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}

struct Workspace {
  velk::testing::TempDir dir;
  Store store;
  double full_refresh_ms = 0;
  bool ready = false;

  Workspace() : store(build()) { ready = fill() && refresh(); }

  Store build() {
    StoreConfig config;
    config.path = dir.file("contacts.db");
    config.key_text = SecretString(kRawKey);
    return Store::build(std::move(config));
  }

  bool fill() {
    auto opened = store.open_connection();
    if (!opened) return false;
    Connection& c = *opened;
    if (auto made = initialize_empty_workspace(c, kCurrentSchemaVersion); !made) {
      std::fprintf(stderr, "workspace failed: %s\n", made.error().describe().c_str());
      return false;
    }
    // Persons 1..N with one Telegram identity each and a label; every third
    // has a direct chat with the owner, every seventh a group presence.
    const std::string n = std::to_string(kPersons);
    auto filled = c.exec(
        "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE;"
        "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','me','me',1);"
        "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES(" + std::to_string(kPersons + 1) +
        ",'owner','owner',1,1);"
        "INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) VALUES(" +
        std::to_string(kPersons + 1) + ",'i-owner',1,'me',1," + std::to_string(kPersons + 1) + ");"
        "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v+1 FROM n WHERE v<" + n + ") "
        "INSERT INTO person(id,public_id,kind,created_at,updated_at) SELECT v, printf('p-%08d',v),'contact',1,1 FROM n;"
        "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v+1 FROM n WHERE v<" + n + ") "
        "INSERT INTO source_identity(id,public_id,account_id,external_id,label,person_id) "
        "SELECT v, printf('i-%08d',v), 1, printf('%d',1000000+v), printf('Person %d %s',v,"
        "CASE v%5 WHEN 0 THEN 'Ivanova' WHEN 1 THEN 'Smith' WHEN 2 THEN 'Muller' WHEN 3 THEN 'Rossi' ELSE 'Kim' END), v "
        "FROM n;"
        "INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
        "SELECT id, person_id, 'bootstrap', 0.0, 'system', 1 FROM source_identity WHERE is_owner=0;"
        "INSERT INTO person_channel_aggregate(person_id,channel,conversation,message_count,owner_sent_count,"
        "peer_sent_count,interaction_count,last_interaction_at,account_keys) SELECT id,'telegram_direct','c',"
        "id%50+2,id%25+1,id%25+1,0,1700000000+id,'1' FROM person WHERE kind='contact' AND id%3=0;"
        "INSERT INTO person_group_aggregate(person_id,platform,chat_external_id,message_count,last_interaction_at) "
        "SELECT id,'telegram','g'||(id%40),id%9+1,1690000000+id FROM person WHERE kind='contact' AND id%7=0;"
        "COMMIT;");
    if (!filled) std::fprintf(stderr, "fill failed: %s\n", filled.error().describe().c_str());
    return static_cast<bool>(filled);
  }

  bool refresh() {
    const auto started = Clock::now();
    auto done = refresh_contact_projection(store, {});
    full_refresh_ms = millis(Clock::now() - started);
    if (!done) std::fprintf(stderr, "refresh failed: %s\n", done.error().describe().c_str());
    return done && done->status == ProjectionRefreshStatus::applied;
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void BM_FullRefresh(benchmark::State& state) {
  Workspace& w = workspace();
  if (!w.ready) {
    state.SkipWithError("workspace not built");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(w.full_refresh_ms);
  state.counters["full_refresh_ms"] = w.full_refresh_ms;
}
BENCHMARK(BM_FullRefresh)->Iterations(1);

void BM_NoChangeRefresh(benchmark::State& state) {
  Workspace& w = workspace();
  std::vector<double> samples;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto done = refresh_contact_projection(w.store, {});
    samples.push_back(millis(Clock::now() - started));
    if (!done || done->status != ProjectionRefreshStatus::current) state.SkipWithError("refresh was not a no-op");
  }
  state.counters["p95_ms"] = p95(samples);
  state.counters["target_ms"] = 10;
}
BENCHMARK(BM_NoChangeRefresh)->Iterations(50);

template <class Query>
void page_benchmark(benchmark::State& state, Query make_query, double target) {
  Workspace& w = workspace();
  auto connection = w.store.connection();
  if (!connection) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<double> samples;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto page = list_contact_page(**connection, make_query(), kNow);
    samples.push_back(millis(Clock::now() - started));
    if (!page) {
      state.SkipWithError(page.error().describe().c_str());
      return;
    }
    rows = page->items.size();
  }
  state.counters["p95_ms"] = p95(samples);
  state.counters["target_ms"] = target;
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_FirstPage(benchmark::State& state) {
  page_benchmark(
      state,
      [] {
        ContactListQuery q;
        q.page_size = 50;
        return q;
      },
      20);
}
BENCHMARK(BM_FirstPage)->Iterations(100);

void BM_TextSearchPage(benchmark::State& state) {
  page_benchmark(
      state,
      [] {
        ContactListQuery q;
        q.page_size = 50;
        q.text = "ivanova";
        return q;
      },
      50);
}
BENCHMARK(BM_TextSearchPage)->Iterations(50);

void BM_UnchangedWindow(benchmark::State& state) {
  Workspace& w = workspace();
  OwnerContactListQuery owner;
  owner.query.page_size = 50;
  const auto now = kNow;
  const auto first_key = build_contact_list_key(owner);
  const auto held = contact_list_revision(w.store, *first_key + ",50,[]", now);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto started = Clock::now();
    const auto key = build_contact_list_key(owner);
    const auto revision = contact_list_revision(w.store, *key + ",50,[]", now);
    const bool same = revision && held && *revision == *held;
    samples.push_back(millis(Clock::now() - started));
    benchmark::DoNotOptimize(same);
  }
  state.counters["p95_ms"] = p95(samples);
  state.counters["target_ms"] = 1;
}
BENCHMARK(BM_UnchangedWindow)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
