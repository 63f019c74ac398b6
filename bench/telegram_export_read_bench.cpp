// Counting walk over a stored Telegram export.
//
//   build/bench/telegram_export_read_bench
//
// - CountingWalk/<MB>: the counting pre-pass (CountingSink) over a generated
//   export held as 1 MiB chunks behind the chunk reader, read front to back;
//   `bytes_per_second` is the throughput. Target: at least 150 MB/s at 100 MB.
//   The counter `peak_rss_growth_mb` is how far the process's peak resident
//   size grew during the walk beyond the stored chunks themselves: it must
//   stay flat as the export grows (the walk holds one message at a time).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

#include "test-support/src/telegram_export_generator.h"
#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"
#include "velk-graph/src/ingest/import_sink/export_sinks.h"

namespace {

using namespace velk::graph::import_sink;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void CountingWalk(benchmark::State& state) {
  velk::testing::ExportGeneratorOptions options;
  options.target_bytes = static_cast<std::uint64_t>(state.range(0)) * 1'000'000;
  options.messages_per_chat = 400;
  options.pretty = true;
  std::shared_ptr<MemoryChunkSource> chunks;
  std::size_t size = 0;
  {
    auto generated = velk::testing::generate_telegram_export(options);
    size = generated.json.size();
    chunks = MemoryChunkSource::split(generated.json, 1 << 20);
  }
  const double before = peak_rss_mb();
  for (auto _ : state) {
    ArtifactChunkReader reader(chunks, "bench", {});
    CountingSink sink;
    auto outcome = read_telegram_export(reader, sink);
    if (!outcome) state.SkipWithError(outcome.error().describe().c_str());
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_growth_mb"] = peak_rss_mb() - before;
}

BENCHMARK(CountingWalk)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
