#include "velk-graph/src/settings/task_routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/settings/task_route_revision.h"
#include "velk-graph/tests/support/current_workspace.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

constexpr const char* kGemma = "gemma-4-12b-it-qat-q4_0";
constexpr const char* kAllRoutes = "SELECT task_kind,engine,model_id,editable,updated_at FROM settings_task_route";

TaskRoute route(std::string kind, TaskEngine engine, std::string model, bool editable = true) {
  return TaskRoute{std::move(kind), engine, std::move(model), editable};
}

class TaskRoutesTest : public ::testing::Test {
 protected:
  // Owner writes have a short deadline that includes the checkout; on a slow
  // (sanitizer) build, opening the first connection and reading this large
  // schema can spend it all. Start with one warm connection in the pool.
  TaskRoutesTest() { (void)rows("SELECT 1"); }
  std::string rows(const std::string& sql) {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    return test::query_rows(**conn, sql);
  }
  std::string route_row(const std::string& kind) {
    return rows("SELECT engine,model_id,updated_at>1000000000 FROM settings_task_route WHERE task_kind='" + kind +
                "'");
  }
  std::uint64_t revision() {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    auto r = task_route_revision(**conn);
    EXPECT_TRUE(r);
    return r.value_or(0);
  }
  // The "agent_turn" route carries the engine and model of "agent".
  void expect_agent_turn_follows() {
    EXPECT_EQ(rows("SELECT engine,model_id FROM settings_task_route WHERE task_kind='agent_turn'"),
              rows("SELECT engine,model_id FROM settings_task_route WHERE task_kind='agent'"));
  }

  TempDir dir;
  Store store = test::make_current_workspace(dir);
};

TEST(HostedTaskKinds, ModelIdsOfHostedKindsAndTheAgent) {
  EXPECT_EQ(hosted_model_id("agent"), "velk:agent_turn");
  EXPECT_EQ(hosted_model_id("t5"), "velk:t5");
  EXPECT_EQ(hosted_model_id("query_parse"), "velk:query_parse");
  EXPECT_EQ(hosted_model_id("embeddings"), std::nullopt);
  EXPECT_EQ(hosted_model_id("mail_thread_v2"), std::nullopt);
  EXPECT_TRUE(is_hosted_task_kind("agent_turn"));
  EXPECT_FALSE(is_hosted_task_kind("agent"));
}

TEST_F(TaskRoutesTest, RequestsThatFailTheChecksAreRefusedBeforeTheStoreIsTouched) {
  // The writer is held throughout: a refusal that reached for it would be
  // "busy", not "invalid_selection".
  WriterLock::Guard held;
  ASSERT_EQ(store.writer_lock().try_lock(held), WriterLock::TryResult::acquired);
  std::promise<void> done;
  std::thread releaser([&held, finished = done.get_future()] {
    finished.wait_for(std::chrono::seconds(8));
    held.release();
  });
  const std::uint64_t rev = revision();

  std::vector<TaskRoute> too_many;
  for (auto kind : kHostedTaskKinds) too_many.push_back(route(std::string(kind), TaskEngine::local, "m"));
  too_many.push_back(route("agent", TaskEngine::local, "m"));
  struct Case {
    const char* what;
    std::vector<TaskRoute> routes;
  };
  const Case cases[] = {
      {"no routes", {}},
      {"28 routes", too_many},
      {"two agent routes", {route("agent", TaskEngine::local, "a"), route("agent", TaskEngine::codex, "b")}},
      {"a kind twice", {route("t5", TaskEngine::local, "a"), route("t2", TaskEngine::local, "a"),
                        route("t5", TaskEngine::codex, "b")}},
      {"blank model", {route("t5", TaskEngine::local, " \t\n")}},
      {"no-break spaces only", {route("t5", TaskEngine::local, "\xc2\xa0\xe3\x80\x80")}},
      {"empty model", {route("t5", TaskEngine::local, "")}},
      {"257-byte model", {route("t5", TaskEngine::local, std::string(257, 'm'))}},
      {"not marked editable", {route("t5", TaskEngine::local, "m", false)}},
      {"not a hosted kind", {route("embeddings", TaskEngine::local, "m")}},
      {"a version-2 kind", {route("context_extract_v2", TaskEngine::local, "m")}},
  };
  for (const auto& c : cases) {
    auto replaced = replace_task_routes(store, rev, c.routes);
    ASSERT_FALSE(replaced) << c.what;
    EXPECT_EQ(replaced.error().kind, StoreErrorKind::invalid_selection) << c.what;
    if (c.routes.size() == 1) {
      auto updated = update_task_route(store, c.routes[0], std::nullopt);
      // Without a revision the kind is not checked here: the row decides.
      if (c.routes[0].editable && c.routes[0].model_id.size() == 1) continue;
      ASSERT_FALSE(updated) << c.what;
      EXPECT_EQ(updated.error().kind, StoreErrorKind::invalid_selection) << c.what;
    }
  }

  struct ChoiceCase {
    const char* what;
    std::vector<HostedRouteChoice> choices;
  };
  std::vector<HostedRouteChoice> all_and_one;
  for (auto kind : kHostedTaskKinds) all_and_one.push_back({std::string(kind), true});
  all_and_one.push_back({"t5", false});
  const ChoiceCase choice_cases[] = {
      {"no choices", {}},
      {"28 choices", all_and_one},
      {"embeddings", {{"embeddings", true}}},
      {"agent (its hosted kind is agent_turn)", {{"agent", true}}},
      {"a kind twice", {{"t5", true}, {"t5", false}}},
  };
  for (const auto& c : choice_cases) {
    auto applied = apply_hosted_route_choice(store, c.choices, rev, false);
    ASSERT_FALSE(applied) << c.what;
    EXPECT_EQ(applied.error().kind, StoreErrorKind::invalid_selection) << c.what;
  }

  // Valid requests wait for the writer only up to their 250 ms budget.
  const auto valid = route("t5", TaskEngine::codex, "gpt");
  const HostedRouteChoice hosted[] = {{"t5", true}};
  const auto start = std::chrono::steady_clock::now();
  auto replaced = replace_task_routes(store, rev, std::span(&valid, 1));
  auto updated = update_task_route(store, valid, std::nullopt);
  auto applied = apply_hosted_route_choice(store, hosted, rev, true);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done.set_value();
  releaser.join();
  for (const auto* result : {&replaced, &updated, &applied}) {
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, StoreErrorKind::busy);
  }
  EXPECT_LT(elapsed, std::chrono::seconds(6));
  EXPECT_EQ(route_row("t5"), std::string("local|") + kGemma + "|0;");
  EXPECT_EQ(revision(), rev);
}

TEST_F(TaskRoutesTest, AStaleRevisionChangesNothing) {
  const std::uint64_t rev = revision();
  const std::string before = rows(kAllRoutes);
  const std::uint64_t stale = rev == 2 ? 3 : 2;
  const TaskRoute routes[] = {route("t5", TaskEngine::codex, "gpt"), route("agent", TaskEngine::claude_code, "s")};
  const HostedRouteChoice choices[] = {{"t5", true}, {"agent_turn", true}};

  struct Case {
    const char* what;
    std::function<StoreResult<WorkspacePreferences>()> call;
  };
  const Case cases[] = {
      {"replace", [&] { return replace_task_routes(store, stale, routes); }},
      {"update with a revision", [&] { return update_task_route(store, routes[1], stale); }},
      {"hosted choice with consent", [&] { return apply_hosted_route_choice(store, choices, stale, true); }},
  };
  for (const auto& c : cases) {
    auto result = c.call();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, StoreErrorKind::ai_execution_stale) << c.what;
    EXPECT_EQ(rows(kAllRoutes), before) << c.what;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM settings_context_memory_band_consent"), "0;") << c.what;
  }
}

TEST_F(TaskRoutesTest, ReplacingWritesTrimmedModelsAndTheAgentTurnFollows) {
  // Bits above the 53 the interface carries do not count.
  const std::uint64_t rev = revision() | (std::uint64_t{1} << 60);
  const std::string long_model(256, 'm');
  const TaskRoute routes[] = {
      route("t5", TaskEngine::claude_code, "\xc2\xa0 sonnet\t"),
      route("agent", TaskEngine::codex, "gpt-5"),
      route("mail_thread", TaskEngine::local, long_model),
  };
  auto prefs = replace_task_routes(store, rev, routes);
  ASSERT_TRUE(prefs) << prefs.error().describe();
  EXPECT_EQ(route_row("t5"), "claude_code|sonnet|1;");
  EXPECT_EQ(route_row("agent"), "codex|gpt-5|1;");
  EXPECT_EQ(route_row("agent_turn"), "codex|gpt-5|1;");
  EXPECT_EQ(route_row("mail_thread"), "local|" + long_model + "|1;");
  EXPECT_NE(revision(), rev & ((std::uint64_t{1} << 53) - 1));

  auto loaded = load_workspace_preferences(store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*prefs, *loaded);

  // One route, against the new revision.
  auto single = update_task_route(store, route("agent", TaskEngine::local, kGemma), revision());
  ASSERT_TRUE(single) << single.error().describe();
  expect_agent_turn_follows();
  EXPECT_EQ(route_row("agent"), std::string("local|") + kGemma + "|1;");
}

TEST_F(TaskRoutesTest, AFixedRowFailsTheWholeReplacement) {
  const std::string before = rows(kAllRoutes);
  struct Case {
    const char* what;
    std::vector<TaskRoute> routes;
  };
  const Case cases[] = {
      {"query parsing is fixed", {route("t5", TaskEngine::codex, "gpt"), route("query_parse", TaskEngine::local, "m")}},
      {"agent first, fixed row last",
       {route("agent", TaskEngine::codex, "gpt"), route("t2", TaskEngine::codex, "gpt"),
        route("query_parse", TaskEngine::codex, "gpt")}},
  };
  for (const auto& c : cases) {
    auto replaced = replace_task_routes(store, revision(), c.routes);
    ASSERT_FALSE(replaced) << c.what;
    EXPECT_EQ(replaced.error().kind, StoreErrorKind::invalid_selection) << c.what;
    EXPECT_EQ(rows(kAllRoutes), before) << c.what;
  }
}

TEST_F(TaskRoutesTest, UpdatingOneRouteWithoutARevision) {
  auto updated = update_task_route(store, route("agent", TaskEngine::claude_code, " opus "), std::nullopt);
  ASSERT_TRUE(updated) << updated.error().describe();
  EXPECT_EQ(route_row("agent"), "claude_code|opus|1;");
  expect_agent_turn_follows();

  // A fixed or missing row changes nothing.
  const std::string before = rows(kAllRoutes);
  for (const char* kind : {"embeddings", "query_parse", "no_such_kind"}) {
    auto refused = update_task_route(store, route(kind, TaskEngine::local, "m"), std::nullopt);
    ASSERT_FALSE(refused) << kind;
    EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection) << kind;
  }
  EXPECT_EQ(rows(kAllRoutes), before);
}

TEST_F(TaskRoutesTest, SwitchingBetweenTheHostedRouteAndTheLocalModel) {
  const HostedRouteChoice to_hosted[] = {{"query_parse", true}, {"t5", true}, {"mail_thread", true},
                                         {"agent_turn", true}};
  auto hosted = apply_hosted_route_choice(store, to_hosted, revision(), false);
  ASSERT_TRUE(hosted) << hosted.error().describe();
  EXPECT_EQ(route_row("query_parse"), "velk_cloud|velk:query_parse|1;");
  EXPECT_EQ(route_row("t5"), "velk_cloud|velk:t5|1;");
  EXPECT_EQ(route_row("mail_thread"), "velk_cloud|velk:mail_thread|1;");
  EXPECT_EQ(route_row("agent"), "velk_cloud|velk:agent_turn|1;");
  expect_agent_turn_follows();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM settings_context_memory_band_consent"), "0;");

  // A route already on the asked side keeps its time stamp.
  {
    auto conn = store.open_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("UPDATE settings_task_route SET updated_at=7 WHERE task_kind IN ('t5','t2')"));
  }
  const HostedRouteChoice back[] = {{"t5", false}, {"mail_thread", false}, {"agent_turn", false}, {"t2", false}};
  auto local = apply_hosted_route_choice(store, back, revision(), true);
  ASSERT_TRUE(local) << local.error().describe();
  EXPECT_EQ(rows("SELECT engine,model_id,updated_at FROM settings_task_route WHERE task_kind='t5'"),
            std::string("local|") + kGemma + "|0;");
  EXPECT_EQ(rows("SELECT updated_at FROM settings_task_route WHERE task_kind='t2'"), "7;");
  EXPECT_EQ(route_row("mail_thread"), "local|on_device|1;");
  EXPECT_EQ(route_row("agent"), std::string("local|") + kGemma + "|1;");
  expect_agent_turn_follows();
  EXPECT_EQ(rows("SELECT band,origin,revision,scope FROM settings_context_memory_band_consent"),
            "1|velk_cloud_preset|1|participating_with_all_corridors;");

  auto loaded = load_workspace_preferences(store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*local, *loaded);

  // A hosted kind whose row is fixed is refused, and the whole choice with it.
  {
    auto conn = store.open_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("UPDATE settings_task_route SET editable=0 WHERE task_kind='zez_cno'"));
  }
  const std::string before = rows(kAllRoutes);
  const HostedRouteChoice with_fixed[] = {{"t7", true}, {"zez_cno", true}};
  auto refused = apply_hosted_route_choice(store, with_fixed, revision(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  EXPECT_EQ(rows(kAllRoutes), before);
}

}  // namespace
}  // namespace velk::graph
