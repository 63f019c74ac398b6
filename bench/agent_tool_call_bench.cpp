// The people tools through the whole agent server (pipes, transport,
// dispatch, frame, query, body, close) on a generated workspace of 100,000
// persons: 1,000 calls each of a compact name search, a browse by strength,
// the page behind a cursor, get_person with its default sections and the
// status tool. Counters: p50/p95/p99 per tool, per stage (query start, body,
// close, gate, send re-check; a stage without its hook installed reports
// nothing) and connections opened per call.
// Targets: p95 < 50 ms per tool; p95 of the stages outside the body < 10 ms.
// VELK_BENCH_PERSONS overrides the number of persons (for a quick run);
// VELK_BENCH_EXPLAIN prints the plans of a name search and times one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "agent-mcp/fixture/people_fixture.h"
#include "agent-mcp/src/people/people_tool_routes.h"
#include "agent-mcp/src/server/mcp_session.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/people_search/people_search_runner.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/workspace/workspace_open.h"

namespace {

using namespace velk;
using Durations = std::vector<std::chrono::nanoseconds>;

constexpr std::size_t kPersons = 100'000;
constexpr int kCalls = 1000;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_line(int fd, std::string& pending) {
  for (;;) {
    if (const auto pos = pending.find('\n'); pos != std::string::npos) {
      std::string line = pending.substr(0, pos);
      pending.erase(0, pos + 1);
      return line;
    }
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

// One server on the generated workspace for the whole program.
class BenchServer {
 public:
  BenchServer() {
    std::signal(SIGPIPE, SIG_IGN);
    const auto file = dir_.file("workspace.db");
    agent::fixture::FixtureShape shape;
    const char* persons = std::getenv("VELK_BENCH_PERSONS");
    shape.generated = persons ? std::strtoull(persons, nullptr, 10) : kPersons;
    shape.facts_every = 10;
    shape.chats = 5000;
    const auto began = std::chrono::steady_clock::now();
    auto built = agent::fixture::build_people_workspace(file, shape);
    if (!built) {
      error_ = "workspace: " + std::string(built.error().code());
      return;
    }
    build_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "workspace of %zu persons built in %.1f s\n", shape.generated, build_seconds_);
    // The agent server's own opening: read-only, one idle connection.
    auto store = graph::open_existing_store_handle(
        file, std::make_shared<graph::KeyRecord>(graph::SecretString(agent::fixture::fixture_key_text())), 1);
    if (!store) {
      error_ = "open: " + std::string(store.error().code());
      return;
    }
    store_ = std::move(*store);
    if (std::getenv("VELK_BENCH_EXPLAIN")) explain();
    if (::pipe(in_) != 0 || ::pipe(out_) != 0) {
      error_ = "pipe";
      return;
    }
    inputs_.input_fd = in_[0];
    inputs_.output_fd = out_[1];
    inputs_.guard_stdout = false;
    inputs_.add_query_routes = [this](agent::ToolCatalogue& catalogue, agent::AgentQueryQueue& queue,
                                      asio::thread_pool& blocking) {
      agent::people::PeopleToolDeps deps;
      deps.store = [this]() -> std::expected<graph::Store, agent::ToolError> { return *store_; };
      deps.observe = [this](std::string_view, agent::people::PeopleToolStage stage, std::chrono::nanoseconds d) {
        std::lock_guard lock(mutex_);
        stages_[stage].push_back(d);
      };
      agent::people::add_people_tool_routes(catalogue, std::move(deps), queue, blocking);
    };
    thread_ = std::thread([this] { agent::serve_mcp_session(inputs_); });
    write_all(in_[1],
              R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
              "\n"
              R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
              "\n");
    (void)read_line(out_[0], pending_);
  }
  ~BenchServer() {
    if (!thread_.joinable()) return;
    ::close(in_[1]);
    thread_.join();
    for (int fd : {in_[0], out_[0], out_[1]}) ::close(fd);
  }

  void explain() {
    auto conn = store_->connection();
    if (!conn) return;
    graph::PeopleCandidateRequest request;
    request.like_pattern = "%Person 012%";
    auto prepared = graph::build_people_candidate_search(**conn, request);
    if (!prepared) return;
    for (const auto* q : {&prepared->main, &prepared->count}) {
      auto plan = (*conn)->prepare("EXPLAIN QUERY PLAN " + q->sql);
      if (!plan) continue;
      for (std::size_t i = 0; i < q->values.size(); ++i) {
        const auto& v = q->values[i];
        const int index = static_cast<int>(i + 1);
        if (v.kind == graph::BoundValue::Kind::text) (void)plan->bind_text(index, v.text);
        if (v.kind == graph::BoundValue::Kind::integer) (void)plan->bind_int64(index, v.integer);
      }
      while (plan->step().value_or(false)) std::fprintf(stderr, "plan: %s\n", plan->column_text_or_empty(3).c_str());
      std::fprintf(stderr, "----\n");
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto page = graph::read_agent_people_page(**conn, 0, *prepared, 20);
    const auto t1 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "main %zu rows in %.1f ms\n", page ? page->hits.size() : 0,
                 std::chrono::duration<double, std::milli>(t1 - t0).count());
  }

  const std::string& error() const { return error_; }
  double build_seconds() const { return build_seconds_; }

  // One call; the parsed result.
  nlohmann::json call(std::string_view tool, const nlohmann::json& arguments) {
    const nlohmann::json request = {{"jsonrpc", "2.0"},
                                    {"id", next_id_++},
                                    {"method", "tools/call"},
                                    {"params", {{"name", tool}, {"arguments", arguments}}}};
    write_all(in_[1], request.dump() + "\n");
    const auto line = read_line(out_[0], pending_);
    return nlohmann::json::parse(line, nullptr, false);
  }

  std::map<agent::people::PeopleToolStage, Durations> take_stages() {
    std::lock_guard lock(mutex_);
    return std::exchange(stages_, {});
  }
  std::uint64_t opens() const { return store_ ? store_->pool().statistics().opens_completed : 0; }

 private:
  testing::TempDir dir_;
  std::optional<graph::Store> store_;
  int in_[2]{-1, -1};
  int out_[2]{-1, -1};
  agent::SessionInputs inputs_;
  std::thread thread_;
  std::string pending_;
  std::int64_t next_id_ = 1;
  std::string error_;
  double build_seconds_ = 0;
  std::mutex mutex_;
  std::map<agent::people::PeopleToolStage, Durations> stages_;
};

BenchServer& server() {
  static BenchServer s;
  return s;
}

double ms(std::optional<std::chrono::nanoseconds> d) { return d ? static_cast<double>(d->count()) / 1e6 : 0.0; }

void report(benchmark::State& state, const Durations& calls, std::uint64_t opens_before) {
  auto& s = server();
  state.counters["p50_ms"] = ms(agent::duration_percentile(calls, 0.5));
  state.counters["p95_ms"] = ms(agent::duration_percentile(calls, 0.95));
  state.counters["p99_ms"] = ms(agent::duration_percentile(calls, 0.99));
  state.counters["opens_per_call"] =
      static_cast<double>(s.opens() - opens_before) / static_cast<double>(std::max<std::size_t>(calls.size(), 1));
  for (const auto& [stage, durations] : s.take_stages()) {
    const std::string name(agent::people::people_tool_stage_text(stage));
    state.counters[name + "_p50_ms"] = ms(agent::duration_percentile(durations, 0.5));
    state.counters[name + "_p95_ms"] = ms(agent::duration_percentile(durations, 0.95));
    state.counters[name + "_p99_ms"] = ms(agent::duration_percentile(durations, 0.99));
  }
}

template <class Arguments>
void run_tool(benchmark::State& state, std::string_view tool, Arguments arguments_of) {
  auto& s = server();
  if (!s.error().empty()) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  (void)s.take_stages();
  const auto opens_before = s.opens();
  Durations calls;
  int i = 0;
  for (auto _ : state) {
    const auto arguments = arguments_of(i++);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = s.call(tool, arguments);
    calls.push_back(std::chrono::steady_clock::now() - start);
    if (!answer.contains("result") || answer["result"].value("isError", true)) {
      state.SkipWithError(("call failed: " + answer.dump().substr(0, 300)).c_str());
      return;
    }
  }
  report(state, calls, opens_before);
  state.counters["workspace_build_s"] = s.build_seconds();
}

void BM_SearchPeopleNameCompact(benchmark::State& state) {
  run_tool(state, "search_people", [](int i) {
    char query[32];
    std::snprintf(query, sizeof query, "Person %03d", i % 1000);
    return nlohmann::json{{"query", query}, {"compact", true}};
  });
}

void BM_SearchPeopleBrowseStrength(benchmark::State& state) {
  run_tool(state, "search_people", [](int) { return nlohmann::json{{"sort", "strength"}}; });
}

void BM_SearchPeopleCursorPage2(benchmark::State& state) {
  auto& s = server();
  std::string cursor;
  if (s.error().empty()) {
    const auto first = s.call("search_people", {{"sort", "strength"}});
    cursor = first["result"]["structuredContent"].value("next_cursor", "");
  }
  run_tool(state, "search_people", [&cursor](int) { return nlohmann::json{{"sort", "strength"}, {"cursor", cursor}}; });
}

void BM_GetPersonDefault(benchmark::State& state) {
  run_tool(state, "get_person",
           [](int i) { return nlohmann::json{{"person_id", agent::fixture::fixture_person_id((i * 37) % 5000)}}; });
}

void BM_GetVelkStatus(benchmark::State& state) {
  run_tool(state, "get_velk_status", [](int) { return nlohmann::json::object(); });
}

BENCHMARK(BM_SearchPeopleNameCompact)->Iterations(kCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPeopleBrowseStrength)->Iterations(kCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPeopleCursorPage2)->Iterations(kCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetPersonDefault)->Iterations(kCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetVelkStatus)->Iterations(kCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
