// Round trip of one status tool call through the whole agent server (pipes,
// transport, dispatch, frame, answer). Target: p95 under 5 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "agent-mcp/src/server/agent_mode.h"
#include "agent-mcp/src/server/mcp_session.h"
#include "test-support/src/temp_dir.h"

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads up to and including the next line feed.
void read_line(int fd, std::string& pending) {
  for (;;) {
    if (const auto pos = pending.find('\n'); pos != std::string::npos) {
      pending.erase(0, pos + 1);
      return;
    }
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

void BM_StatusToolRoundTrip(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  velk::testing::TempDir home;
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  velk::agent::AgentModeInputs inputs;
  inputs.bundle_id = "ai.example.velk.bench";
  inputs.env.set("HOME", home.path().string());
  inputs.input_fd = in[0];
  inputs.output_fd = out[1];
  inputs.guard_stdout = false;
  std::thread server([&] { velk::agent::run_agent_server_mode(inputs); });

  std::string pending;
  write_all(in[1],
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
            "\n");
  read_line(out[0], pending);
  std::vector<std::chrono::nanoseconds> durations;
  std::int64_t id = 1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    write_all(in[1], R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
                         R"(,"method":"tools/call","params":{"name":"get_velk_status","arguments":{}}})" "\n");
    read_line(out[0], pending);
    durations.push_back(std::chrono::steady_clock::now() - start);
  }
  ::close(in[1]);
  server.join();
  for (int fd : {in[0], out[0], out[1]}) ::close(fd);
  auto ms = [](std::optional<std::chrono::nanoseconds> d) { return d ? static_cast<double>(d->count()) / 1e6 : 0.0; };
  state.counters["p50_ms"] = ms(velk::agent::duration_percentile(durations, 0.5));
  state.counters["p95_ms"] = ms(velk::agent::duration_percentile(durations, 0.95));
}
BENCHMARK(BM_StatusToolRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
