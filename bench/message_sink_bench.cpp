// The cost of writing imported messages through the batch writer, against
// plain inserts of the same rows, on a workspace with the current schema.
//
//   build/bench/message_sink_bench
//
// - first_per_s: 100,000 new messages (50 authors, one chat) through the
//   writer in one transaction (target: at least 0.3 x raw_per_s).
// - again_per_s: the same messages from the same archive again, which must
//   write nothing new (target: at least 3 x first_per_s).
// - raw_per_s: INSERT of the message, its revision and its full-text row,
//   nothing else, in one transaction of a second workspace.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/ingest/import_sink/message_batch_writer.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/store.h"

namespace {

using namespace velk::graph;
using namespace velk::graph::import_sink;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100'000;
constexpr int kAuthors = 50;
constexpr const char* kArtifact = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4b01";
const std::string kRawKey = "x'" + std::string(64, '6') + "'";

struct Workspace {
  velk::testing::TempDir dir;
  Store store;
  std::int64_t account = 0;
  std::int64_t chat = 0;
  Workspace() : store(build()) {}

  Store build() {
    StoreConfig config;
    config.path = dir.file("bench.db");
    config.key_text = SecretString(kRawKey);
    return Store::build(std::move(config));
  }

  bool prepare(Connection& c) {
    if (!initialize_empty_workspace(c, kCurrentSchemaVersion)) return false;
    if (!c.exec("PRAGMA journal_mode=WAL")) return false;
    if (!c.execute("INSERT INTO source_account(platform,external_id,owner_label,created_at) "
                   "VALUES('telegram','bench','me',1)")) {
      return false;
    }
    account = c.last_insert_rowid();
    if (!c.execute("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'capturing',1)", kArtifact)) {
      return false;
    }
    if (!c.execute("INSERT INTO chat(public_id,account_id,external_id,kind,container_kind) "
                   "VALUES('bench-chat',?1,'c-1','private','dm')",
                   account)) {
      return false;
    }
    chat = c.last_insert_rowid();
    return true;
  }
};

ImportedMessage message_number(int n) {
  ImportedMessage m;
  m.external_id = std::to_string(n);
  m.message_type = "message";
  m.content_hash = "hash-" + std::to_string(n);
  m.content_text = "message text number " + std::to_string(n);
  m.search_text = m.content_text;
  m.occurred_at = 1'700'000'000 + n;
  m.author = MessageAuthorRef{"user-" + std::to_string(n % kAuthors), "Person " + std::to_string(n % kAuthors)};
  return m;
}

// Seconds for one pass of every message through a fresh writer, or a
// negative value on failure.
double writer_pass(Workspace& ws, Connection& c) {
  const auto start = Clock::now();
  if (!c.exec("BEGIN IMMEDIATE")) return -1;
  MessageBatchWriter writer(c, ws.account, 0, kArtifact, false, {}, false, false);
  writer.begin_chat(ws.chat, ChatStatsMode::aggregate, std::nullopt);
  const ChatRef chat{"c-1", ws.chat, false};
  for (int n = 0; n < kMessages; ++n) {
    if (!writer.push(chat, message_number(n))) return -1;
  }
  if (!writer.finish() || !c.exec("COMMIT")) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double raw_pass(Workspace& ws, Connection& c) {
  const auto start = Clock::now();
  if (!c.exec("BEGIN IMMEDIATE")) return -1;
  for (int n = 0; n < kMessages; ++n) {
    const ImportedMessage m = message_number(n);
    if (!c.execute("INSERT INTO message(account_id,chat_id,external_id,message_type,occurred_at,current_revision_id) "
                   "VALUES(?1,?2,?3,?4,?5,?6)",
                   ws.account, ws.chat, m.external_id, m.message_type, m.occurred_at, n + 1)) {
      return -1;
    }
    const std::int64_t message_id = c.last_insert_rowid();
    if (!c.execute("INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,"
                   "content_text,search_text,payload_metadata_json,evidence_status,source_family,edit_recorded) "
                   "VALUES(?1,?2,1,?3,?4,1,?5,?6,'{}','complete','archive',1)",
                   n + 1, message_id, m.content_hash, kArtifact, m.content_text, m.search_text)) {
      return -1;
    }
    if (!c.execute("INSERT INTO message_search_fts(revision_id,search_text) VALUES(?1,?2)", n + 1, m.search_text)) {
      return -1;
    }
  }
  if (!c.exec("COMMIT")) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void MessageSinkImport(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Workspace sink_ws;
    Workspace raw_ws;
    auto sink_conn = sink_ws.store.connection();
    auto raw_conn = raw_ws.store.connection();
    if (!sink_conn || !raw_conn || !sink_ws.prepare(**sink_conn) || !raw_ws.prepare(**raw_conn)) {
      state.SkipWithError("workspace setup failed");
      return;
    }
    state.ResumeTiming();
    const double first = writer_pass(sink_ws, **sink_conn);
    const double again = first < 0 ? -1 : writer_pass(sink_ws, **sink_conn);
    const double raw = raw_pass(raw_ws, **raw_conn);
    if (first <= 0 || again <= 0 || raw <= 0) {
      state.SkipWithError("a pass failed");
      return;
    }
    state.counters["first_per_s"] = kMessages / first;
    state.counters["again_per_s"] = kMessages / again;
    state.counters["raw_per_s"] = kMessages / raw;
    state.counters["first_vs_raw"] = raw / first;
    state.counters["again_vs_first"] = first / again;
  }
}
BENCHMARK(MessageSinkImport)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
