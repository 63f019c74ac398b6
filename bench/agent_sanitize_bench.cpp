// Source text sanitising throughput.
//
//   build/bench/agent_sanitize_bench
//
// - SanitizeSourceText: one 256 KiB text of Cyrillic and Latin words with
//   dates, times, telephone numbers, long numbers, e-mail addresses, links
//   and a few private terms, sanitised whole (the output budget is the
//   largest a call may ask for, so every pass runs over the whole text).
//   Reported as bytes per second of input (MB/s).
// - CollectTerms: the term collection of the preparation over the same text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent-mcp/src/sanitize/source_sanitizer.h"

namespace {

using namespace velk::agent;

const std::string& sample_text() {
  static const std::string text = [] {
    const std::vector<std::string> words = {
        "Привет",   "meeting",   "завтра",        "12.03.2024", "14:30",          "+7 (912) 345-67-89",
        "project",  "Иванов",    "ann@example.org", "встреча",  "https://example.org/x", "1234567890",
        "budget",   "отчёт",     "1990 - 2005",   "ok,",        "Smith",          "договор №42",
        "schedule", "Петербург", "token=abc",     "call",       "проект",         "2024-03-12"};
    std::string out;
    std::size_t i = 0;
    while (out.size() < 256 * 1024 - 64) {
      out += words[i % words.size()];
      out += (i % 13 == 12) ? "\n" : " ";
      i = i * 7 + 3;
    }
    return out;
  }();
  return text;
}

void SanitizeSourceText(benchmark::State& state) {
  const std::string& text = sample_text();
  SourceSanitizer sanitizer;
  sanitizer.private_terms = {{"иванов", 0}, {"smith", 0}, {"петербург", 1}};
  for (auto _ : state) {
    auto out = sanitize_source_text(sanitizer, text, kMaxSanitizeChars, sanitizer.policy);
    if (!out) {
      state.SkipWithError("sanitising failed");
      break;
    }
    benchmark::DoNotOptimize(out->text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(SanitizeSourceText)->Unit(benchmark::kMillisecond);

void CollectTerms(benchmark::State& state) {
  const std::string& text = sample_text();
  const std::vector<std::string_view> texts = {text};
  for (auto _ : state) {
    auto terms = collect_sanitizer_terms(texts, kSourceTermLimit);
    benchmark::DoNotOptimize(terms);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(CollectTerms)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
