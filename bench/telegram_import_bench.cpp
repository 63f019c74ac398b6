// The queued import of a generated Telegram export file, end to end: the
// capture into the artifact, the counting pass, the committed slices and the
// final steps, against plain prepared inserts of the same number of
// messages, and a re-run after a run stopped at 90 %.
//
//   build/bench/telegram_import_bench                      (100 MB)
//   VELK_BENCH_IMPORT_1GB=1 build/bench/telegram_import_bench   (also 1 GB)
//
// Counters:
// - messages_per_s: messages of a full import into an empty workspace per
//   second of the whole call (target: at least 50,000);
// - vs_raw: that rate over raw_per_s (target: at least 0.3);
// - raw_per_s: INSERTs into message, revision, observation and the search
//   index, 1,000 messages per transaction;
// - peak_rss_mib: the import process's peak resident set (target: at most
//   512 MiB, and the 1 GB peak at most 1.25 x the 100 MB one); each size is
//   imported in a child process of its own, after the generated text is
//   written out and freed;
// - rerun_vs_full: a run over an artifact whose previous run stopped at 90 %
//   of its records, over the full import's time (target: at most 0.5);
// - capture_s, validate_s, slices_s, finish_s: where the full import's time
//   goes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "test-support/src/telegram_export_generator.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/ingest/progressive/telegram_queued_import.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/store.h"

namespace {

using namespace velk::graph;
using Clock = std::chrono::steady_clock;

const std::string kRawKey = "x'" + std::string(64, '5') + "'";

Store make_workspace(const std::filesystem::path& path) {
  StoreConfig config;
  config.path = path;
  config.key_text = SecretString(kRawKey);
  Store store = Store::build(std::move(config));
  auto conn = store.connection();
  if (!conn || !initialize_empty_workspace(**conn, kCurrentSchemaVersion) || !(*conn)->exec("PRAGMA journal_mode=WAL")) {
    std::abort();
  }
  return store;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Notes when each phase ends; stops the run after `stop_at` committed
// records when asked.
class PhaseClock final : public ImportProgressTarget {
 public:
  PhaseClock(std::shared_ptr<RunProgressState> state, std::shared_ptr<std::atomic<bool>> stop, std::uint64_t stop_at)
      : state_(std::move(state)), stop_(std::move(stop)), stop_at_(stop_at) {}
  StoreStatus before_capture_chunk(const ImportProgress&) override { return {}; }
  void after_capture_chunk(const ImportProgress& progress) override {
    if (progress.phase == ImportPhase::validating) {
      (progress.bytes_processed == 0 ? captured : validated) = Clock::now();
    }
    if (progress.phase == ImportPhase::importing && stop_at_ > 0) {
      auto snapshot = state_->snapshot();
      if (snapshot && snapshot->committed_records >= stop_at_) stop_->store(true);
    }
  }
  StoreStatus checkpoint_report(const ImportProgress& progress) override {
    if (progress.phase == ImportPhase::finalizing) sliced = Clock::now();
    return {};
  }
  Clock::time_point captured, validated, sliced;

 private:
  std::shared_ptr<RunProgressState> state_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::uint64_t stop_at_;
};

struct RunOutcome {
  double seconds = -1;
  std::array<double, 4> phases{};
  std::uint64_t committed = 0;
};

RunOutcome import_file(const Store& store, const std::filesystem::path& path, std::uint64_t stop_at = 0) {
  RunOutcome outcome;
  auto state = std::make_shared<RunProgressState>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  PhaseClock phases(state, stop, stop_at);
  const auto start = Clock::now();
  auto source = open_descriptor_source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return outcome;
  TelegramFileImportOptions options;
  options.stop_chain = {stop};
  options.progress = &phases;
  options.progress_state = state;
  auto result = run_telegram_file_import(store, std::move(*source), options);
  const bool expected = stop_at > 0 ? !result && result.error().kind == StoreErrorKind::cancelled : result.has_value();
  if (!expected) return outcome;
  outcome.seconds = seconds_since(start);
  const auto end = Clock::now();
  auto span = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  outcome.phases = {span(start, phases.captured), span(phases.captured, phases.validated),
                    span(phases.validated, phases.sliced), span(phases.sliced, end)};
  auto snapshot = state->snapshot();
  if (snapshot) outcome.committed = snapshot->committed_records;
  return outcome;
}

double raw_pass(std::uint64_t messages, const std::filesystem::path& path) {
  Store store = make_workspace(path);
  auto conn = store.connection();
  if (!conn) return -1;
  Connection& c = **conn;
  constexpr const char* kArtifact = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4b02";
  if (!c.execute("INSERT INTO source_account(platform,external_id,owner_label,created_at) VALUES('telegram','b','me',1)") ||
      !c.execute("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'capturing',1)", kArtifact) ||
      !c.execute("INSERT INTO chat(public_id,account_id,external_id,kind,container_kind) VALUES('c',1,'c','x','dm')")) {
    return -1;
  }
  const auto start = Clock::now();
  for (std::uint64_t n = 0; n < messages; ++n) {
    if (n % 1000 == 0 && !c.exec("BEGIN IMMEDIATE")) return -1;
    const std::string id = std::to_string(n);
    const std::string text = "message text number " + id;
    if (!c.execute("INSERT INTO message(account_id,chat_id,external_id,message_type,occurred_at,current_revision_id) "
                   "VALUES(1,1,?1,'message',?2,?3)",
                   id, static_cast<std::int64_t>(1'700'000'000 + n), static_cast<std::int64_t>(n + 1))) {
      return -1;
    }
    const std::int64_t message_id = c.last_insert_rowid();
    if (!c.execute("INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,"
                   "content_text,search_text,payload_metadata_json,evidence_status,source_family,edit_recorded) "
                   "VALUES(?1,?2,1,?3,?4,1,?5,?5,'{}','complete','archive',1)",
                   static_cast<std::int64_t>(n + 1), message_id, "hash-" + id, kArtifact, text) ||
        !c.execute("INSERT INTO message_artifact_observation(message_id,artifact_id) VALUES(?1,?2)", message_id,
                   kArtifact) ||
        !c.execute("INSERT INTO message_search_fts(revision_id,search_text) VALUES(?1,?2)",
                   static_cast<std::int64_t>(n + 1), text)) {
      return -1;
    }
    if ((n + 1) % 1000 == 0 || n + 1 == messages) {
      if (!c.exec("COMMIT")) return -1;
    }
  }
  return seconds_since(start);
}

struct SizeReport {
  double messages_per_s = 0;
  double raw_per_s = 0;
  double peak_rss_mib = 0;
  double rerun_vs_full = 0;
  std::array<double, 4> phases{};
  bool ok = false;
};

// Everything of one size, in a child process so that its peak resident set
// is its own.
SizeReport measure_in_child(std::uint64_t megabytes) {
  velk::testing::TempDir dir;
  const auto export_path = dir.file("result.json");
  std::uint64_t messages = 0;
  {
    velk::testing::ExportGeneratorOptions options;
    options.target_bytes = megabytes << 20;
    options.messages_per_chat = 400;
    auto generated = velk::testing::generate_telegram_export(options);
    messages = generated.messages;
    std::ofstream(export_path, std::ios::binary) << generated.json;
  }
  malloc_trim(0);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    SizeReport report;
    Store full = make_workspace(dir.file("full.db"));
    const RunOutcome whole = import_file(full, export_path);
    Store partial = make_workspace(dir.file("partial.db"));
    const RunOutcome stopped = import_file(partial, export_path, whole.committed * 9 / 10);
    const RunOutcome rerun = import_file(partial, export_path);
    const double raw = raw_pass(messages, dir.file("raw.db"));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    if (whole.seconds > 0 && stopped.seconds > 0 && rerun.seconds > 0 && raw > 0) {
      report.ok = true;
      report.messages_per_s = static_cast<double>(messages) / whole.seconds;
      report.raw_per_s = static_cast<double>(messages) / raw;
      report.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
      report.rerun_vs_full = rerun.seconds / whole.seconds;
      report.phases = whole.phases;
    }
    const auto written = ::write(fds[1], &report, sizeof report);
    ::_exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  ::close(fds[1]);
  SizeReport report;
  const auto got = ::read(fds[0], &report, sizeof report);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof report)) report.ok = false;
  return report;
}

void TelegramImport(benchmark::State& state) {
  const auto megabytes = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    const SizeReport report = measure_in_child(megabytes);
    if (!report.ok) {
      state.SkipWithError("an import failed");
      return;
    }
    state.counters["messages_per_s"] = report.messages_per_s;
    state.counters["raw_per_s"] = report.raw_per_s;
    state.counters["vs_raw"] = report.messages_per_s / report.raw_per_s;
    state.counters["peak_rss_mib"] = report.peak_rss_mib;
    state.counters["rerun_vs_full"] = report.rerun_vs_full;
    state.counters["capture_s"] = report.phases[0];
    state.counters["validate_s"] = report.phases[1];
    state.counters["slices_s"] = report.phases[2];
    state.counters["finish_s"] = report.phases[3];
  }
}

void sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(100);
  if (std::getenv("VELK_BENCH_IMPORT_1GB") != nullptr) bench->Arg(1024);
}
BENCHMARK(TelegramImport)->Apply(sizes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
