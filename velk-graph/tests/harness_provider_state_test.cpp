#include "velk-graph/src/settings/harness_provider_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

// ---- the quota snapshot text ----

std::string windows_json(int count, const std::string& window = R"({"kind":"weekly","used_ratio_milli":10})") {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + window;
  return out + "]";
}

std::string snapshot_json(const std::string& windows, const std::string& rest = "") {
  return R"({"windows":)" + windows + R"(,"status":"allowed")" + rest + "}";
}

TEST(HarnessQuotaSnapshot, ReadsEveryMemberAndIgnoresUnknownOnes) {
  auto snapshot = parse_harness_quota_snapshot(
      R"({"windows":[{"kind":"five_hour","used_ratio_milli":1000,"resets_at":1700000000,"extra":[1]},)"
      R"({"kind":"other","used_ratio_milli":0,"resets_at":null}],)"
      R"("status":"allowed_warning","overage_active":true,"ordinary_allowed":null,"note":{"a":1}})");
  ASSERT_TRUE(snapshot);
  HarnessQuotaSnapshot expected;
  expected.windows = {{HarnessQuotaWindowKind::five_hour, 1000, 1700000000},
                      {HarnessQuotaWindowKind::other, 0, std::nullopt}};
  expected.status = HarnessQuotaStatus::allowed_warning;
  expected.overage_active = true;
  expected.ordinary_allowed = std::nullopt;
  EXPECT_EQ(*snapshot, expected);
}

TEST(HarnessQuotaSnapshot, TextsOutsideTheFormatReadAsNoSnapshot) {
  std::string deep = R"({"windows":[],"status":"unknown","x":)" + std::string(70, '[') + std::string(70, ']') + "}";
  struct Case {
    const char* what;
    std::string json;
    bool readable;
  };
  const Case cases[] = {
      {"eight windows", snapshot_json(windows_json(8)), true},
      {"nine windows", snapshot_json(windows_json(9)), false},
      {"no windows member", R"({"status":"allowed"})", false},
      {"used ratio 1001", snapshot_json(windows_json(1, R"({"kind":"weekly","used_ratio_milli":1001})")), false},
      {"used ratio beyond 16 bits", snapshot_json(windows_json(1, R"({"kind":"weekly","used_ratio_milli":70000})")),
       false},
      {"used ratio with a fraction", snapshot_json(windows_json(1, R"({"kind":"weekly","used_ratio_milli":5.5})")),
       false},
      {"used ratio missing", snapshot_json(windows_json(1, R"({"kind":"weekly"})")), false},
      {"negative reset time",
       snapshot_json(windows_json(1, R"({"kind":"weekly","used_ratio_milli":1,"resets_at":-1})")), false},
      {"reset time zero", snapshot_json(windows_json(1, R"({"kind":"weekly","used_ratio_milli":1,"resets_at":0})")),
       true},
      {"window kind daily", snapshot_json(windows_json(1, R"({"kind":"daily","used_ratio_milli":1})")), false},
      {"status outside the set", R"({"windows":[],"status":"blocked"})", false},
      {"status missing", R"({"windows":[]})", false},
      {"flag that is not a boolean", snapshot_json("[]", R"(,"overage_active":"yes")"), false},
      {"not an object", "[]", false},
      {"not JSON", "{windows", false},
      {"nesting deeper than 64", deep, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_harness_quota_snapshot(c.json).has_value(), c.readable) << c.what;
  }
}

// ---- the stored state ----

constexpr const char* kDigestA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kDigestB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

class HarnessProviderStateTest : public ::testing::Test {
 protected:
  // Owner writes have a short deadline that includes the checkout; on a slow
  // (sanitizer) build, opening the first connection and reading this large
  // schema can spend it all. Start with one warm connection in the pool.
  HarnessProviderStateTest() { (void)rows("SELECT 1"); }
  // A connection outside the pool for setting rows up directly, with
  // foreign keys off so that task rows need no persons.
  Connection seed_connection() {
    auto conn = store.open_connection();
    EXPECT_TRUE(conn) << conn.error().describe();
    EXPECT_TRUE(conn->exec("PRAGMA foreign_keys=OFF"));
    return std::move(*conn);
  }
  void seed(const std::string& sql) {
    auto conn = seed_connection();
    auto s = conn.exec(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error().describe();
  }
  std::string rows(const std::string& sql) {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    return test::query_rows(**conn, sql);
  }
  StoreResult<HarnessProviderState> read(HarnessProvider provider) {
    auto conn = store.connection();
    if (!conn) return fail(conn.error());
    return read_harness_provider_state(**conn, provider);
  }

  TempDir dir;
  Store store = test::make_current_workspace(dir);
  HarnessProviderWork work;
};

TEST_F(HarnessProviderStateTest, ReadsStoredRowsAndDefaults) {
  // Without rows: each provider's defaults, "claude_code" first.
  auto states = [&] {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    return list_harness_provider_states(**conn);
  }();
  ASSERT_TRUE(states) << states.error().describe();
  ASSERT_EQ(states->size(), 2u);
  EXPECT_EQ((*states)[0], default_harness_provider_state(HarnessProvider::claude_code));
  const auto& codex = (*states)[1];
  EXPECT_EQ(codex.provider, HarnessProvider::codex);
  EXPECT_EQ(codex.model, "gpt-5.6-luna");
  EXPECT_EQ(codex.reserve_pct, 15);
  EXPECT_FALSE(codex.enabled);
  EXPECT_FALSE(codex.is_primary);
  EXPECT_FALSE(codex.quota || codex.drift_reason || codex.paused_reason || codex.last_probe_at);
  EXPECT_EQ((*states)[0].model, "claude-sonnet-5-5");

  // A stored row: every column.
  seed("INSERT INTO harness_provider_state(provider,enabled,is_primary,model,reserve_pct,last_probe_version,"
       "last_probe_result,last_probe_at,last_quota_json,quota_observed_at,paused_reason,paused_until,updated_at,"
       "drift_reason) VALUES('codex',1,1,'gpt-x',20,'1.2.3','ok',100,"
       "'{\"windows\":[{\"kind\":\"weekly\",\"used_ratio_milli\":250}],\"status\":\"rejected\"}',"
       "101,'quota',102,103,'rejected_rate_high')");
  auto state = read(HarnessProvider::codex);
  ASSERT_TRUE(state) << state.error().describe();
  HarnessProviderState expected;
  expected.provider = HarnessProvider::codex;
  expected.enabled = true;
  expected.is_primary = true;
  expected.model = "gpt-x";
  expected.reserve_pct = 20;
  expected.last_probe_version = "1.2.3";
  expected.last_probe_result = "ok";
  expected.last_probe_at = 100;
  expected.quota = HarnessQuotaSnapshot{{{HarnessQuotaWindowKind::weekly, 250, std::nullopt}},
                                        HarnessQuotaStatus::rejected, std::nullopt, std::nullopt};
  expected.quota_observed_at = 101;
  expected.paused_reason = "quota";
  expected.paused_until = 102;
  expected.updated_at = 103;
  expected.drift_reason = HarnessDriftReason::rejected_rate_high;
  EXPECT_EQ(*state, expected);
}

TEST_F(HarnessProviderStateTest, StoredValuesOutsideTheRulesAreIgnoredOrRefused) {
  // Rows the column checks would refuse, as an older or damaged file may hold.
  struct Case {
    const char* what;
    const char* columns;  // reserve_pct, last_quota_json, drift_reason
    std::optional<StoreErrorKind> error;
    bool quota;
    bool drift;
  };
  const std::string nine_windows = snapshot_json(windows_json(9));
  const Case cases[] = {
      {"quota with nine windows", "15,'NINE',NULL", std::nullopt, false, false},
      {"quota that is not JSON", "15,'{x',NULL", std::nullopt, false, false},
      {"unknown drift text", "15,NULL,'other_reason'", std::nullopt, false, false},
      {"json drift", "15,NULL,'json_invalid_rate_high'", std::nullopt, false, true},
      {"reserve beyond 8 bits", "256,NULL,NULL", StoreErrorKind::schema_error, false, false},
      {"negative reserve", "-1,NULL,NULL", StoreErrorKind::schema_error, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string values = c.columns;
    if (auto at = values.find("NINE"); at != std::string::npos) values.replace(at, 4, nine_windows);
    auto conn = seed_connection();
    ASSERT_TRUE(conn.exec("PRAGMA ignore_check_constraints=ON"));
    ASSERT_TRUE(conn.exec("DELETE FROM harness_provider_state"));
    ASSERT_TRUE(conn.exec("INSERT INTO harness_provider_state(provider,model,reserve_pct,last_quota_json,"
                          "drift_reason,updated_at) VALUES('claude_code','m'," +
                          values + ",1)"));
    auto state = read(HarnessProvider::claude_code);
    if (c.error) {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().kind, *c.error);
      continue;
    }
    ASSERT_TRUE(state) << state.error().describe();
    EXPECT_EQ(state->quota.has_value(), c.quota);
    EXPECT_EQ(state->drift_reason.has_value(), c.drift);
  }
}

TEST_F(HarnessProviderStateTest, MakingOneProviderPrimaryDemotesTheOther) {
  seed("INSERT INTO harness_provider_state(provider,enabled,is_primary,model,updated_at) "
       "VALUES('codex',1,1,'gpt-5.6-luna',5)");
  HarnessSettingsUpdateDto settings{HarnessProvider::claude_code, true, true, "claude-opus", 30};
  auto state = update_harness_settings(store, settings, work);
  ASSERT_TRUE(state) << state.error().describe();
  EXPECT_TRUE(state->enabled);
  EXPECT_TRUE(state->is_primary);
  EXPECT_EQ(state->model, "claude-opus");
  EXPECT_EQ(state->reserve_pct, 30);
  EXPECT_GT(state->updated_at, 5);
  EXPECT_EQ(rows("SELECT provider,is_primary,enabled FROM harness_provider_state ORDER BY provider"),
            "claude_code|1|1;codex|0|1;");
  EXPECT_EQ(rows("SELECT updated_at>5 FROM harness_provider_state WHERE provider='codex'"), "1;");
  // An enabled provider's work goes on.
  EXPECT_EQ(work.token_changes(HarnessProvider::claude_code), 0u);

  // A second update that is not primary leaves the other row alone.
  settings = {HarnessProvider::codex, false, false, "gpt-5.6-luna", 0};
  ASSERT_TRUE(update_harness_settings(store, settings, work));
  EXPECT_EQ(rows("SELECT provider,is_primary,enabled,reserve_pct FROM harness_provider_state ORDER BY provider"),
            "claude_code|1|1|30;codex|0|0|0;");
  // ... and the provider left disabled has its work cancelled.
  EXPECT_EQ(work.token_changes(HarnessProvider::codex), 1u);
  EXPECT_EQ(work.token_changes(HarnessProvider::claude_code), 0u);
}

TEST_F(HarnessProviderStateTest, WhileTheWriterIsHeldSettingsAreRefusedOrGiveUpWithBusy) {
  WriterLock::Guard held;
  ASSERT_EQ(store.writer_lock().try_lock(held), WriterLock::TryResult::acquired);
  // Released after a while in any case, so that a writer that waits without
  // limit fails the test instead of hanging it.
  std::promise<void> done;
  std::thread releaser([&held, finished = done.get_future()] {
    finished.wait_for(std::chrono::seconds(8));
    held.release();
  });

  // Invalid settings never reach for the writer: they are refused, not busy.
  struct Case {
    const char* what;
    std::uint8_t reserve;
    std::string model;
  };
  const Case cases[] = {
      {"reserve 51", 51, "m"},
      {"model with a blank", 15, "gpt 5"},
      {"model with a no-break space", 15, "gpt\xc2\xa0" "5"},
      {"empty model", 15, ""},
      {"model of 129 bytes", 15, std::string(129, 'm')},
  };
  for (const auto& c : cases) {
    auto state = update_harness_settings(store, {HarnessProvider::codex, false, false, c.model, c.reserve}, work);
    ASSERT_FALSE(state) << c.what;
    EXPECT_EQ(state.error().kind, StoreErrorKind::invalid_selection) << c.what;
  }

  // Valid writes wait only up to their deadline.
  auto start = std::chrono::steady_clock::now();
  auto updated = update_harness_settings(store, {HarnessProvider::codex, true, false, "m", 10}, work);
  auto disabled = disable_harness_provider(store, HarnessProvider::codex, 50, work);
  auto elapsed = std::chrono::steady_clock::now() - start;
  done.set_value();
  releaser.join();
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind, StoreErrorKind::busy);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().kind, StoreErrorKind::busy);
  EXPECT_LT(elapsed, std::chrono::seconds(6));

  EXPECT_EQ(rows("SELECT COUNT(*) FROM harness_provider_state"), "0;");
  EXPECT_EQ(work.token_changes(HarnessProvider::codex), 0u);
}

TEST_F(HarnessProviderStateTest, DisablingDeletesOnlyTheProvidersQueuedHarnessTasks) {
  // Tasks: (id, state, model key, frozen digest).
  std::string tasks =
      "INSERT INTO llm_task(id,kind,person_id,priority_class,model_key,prompt_version,state,lease_owner,"
      "lease_until,frozen_execution_profile_digest,created_at,updated_at) VALUES";
  tasks += std::string("(1,'t2',1,1,'codex:") + kDigestA + "','p1','queued',NULL,NULL,'" + kDigestA + "',0,0),";
  tasks += std::string("(2,'t2',2,1,'codex:") + kDigestB + "','p1','leased','w',9,'" + kDigestB + "',0,0),";
  tasks += std::string("(3,'t2',3,1,'codex:") + kDigestA + "','p1','done',NULL,NULL,'" + kDigestA + "',0,0),";
  // Another task's digest in the key.
  tasks += std::string("(4,'t2',4,1,'codex:") + kDigestA + "','p1','queued',NULL,NULL,'" + kDigestB + "',0,0),";
  tasks += std::string("(5,'t2',5,1,'claude_code:") + kDigestA + "','p1','queued',NULL,NULL,'" + kDigestA +
           "',0,0),";
  tasks += std::string("(6,'t2',6,1,'codex:") + kDigestA + "','p1','queued',NULL,NULL,NULL,0,0),";
  tasks += "(7,'t2',7,1,'local-model','p1','queued',NULL,NULL,NULL,0,0);";
  seed(tasks);
  seed("INSERT INTO llm_task_run(id,kind,model_key,prompt_version,pack_tokens,wall_ms,json_valid,accepted_count,"
       "rejected_count,rejected_reasons_json,outcome,created_at) VALUES(41,'t2','m','p',0,0,1,0,0,'[]','done',0),"
       "(42,'t2','m','p',0,0,1,0,0,'[]','done',0)");
  seed("INSERT INTO harness_provider_state(provider,enabled,is_primary,model,paused_reason,paused_until,"
       "drift_reason,updated_at) VALUES('codex',1,1,'gpt-x','quota',500,'json_invalid_rate_high',1),"
       "('claude_code',1,0,'c',NULL,NULL,'rejected_rate_high',1)");
  work.set_running(HarnessProvider::codex, true);

  const auto disabled = disable_harness_provider(store, HarnessProvider::codex, 77, work);
  ASSERT_TRUE(disabled) << disabled.error().describe();
  EXPECT_EQ(rows("SELECT id FROM llm_task ORDER BY id"), "3;4;5;6;7;");
  EXPECT_EQ(rows("SELECT provider,enabled,is_primary,model,paused_reason IS NULL,paused_until IS NULL,"
                 "drift_reason,drift_baseline_run_id,updated_at FROM harness_provider_state ORDER BY provider"),
            "claude_code|1|0|c|1|1|rejected_rate_high|0|1;codex|0|0|gpt-x|1|1|<null>|42|77;");
  EXPECT_EQ(work.token_changes(HarnessProvider::codex), 1u);
  EXPECT_FALSE(work.running(HarnessProvider::codex));

  // A provider without a row gets one, with its default model.
  ASSERT_TRUE(disable_harness_provider(store, HarnessProvider::claude_code, 78, work));
  ASSERT_TRUE(seed_connection().exec("DELETE FROM harness_provider_state WHERE provider='codex'"));
  ASSERT_TRUE(disable_harness_provider(store, HarnessProvider::codex, 79, work));
  EXPECT_EQ(rows("SELECT provider,enabled,model,drift_reason,drift_baseline_run_id,updated_at "
                 "FROM harness_provider_state ORDER BY provider"),
            "claude_code|0|c|<null>|42|78;codex|0|gpt-5.6-luna|<null>|42|79;");
  EXPECT_EQ(rows("SELECT id FROM llm_task ORDER BY id"), "3;4;6;7;");
}

TEST_F(HarnessProviderStateTest, ClearingDriftWritesOnlyWhenThereIsAMark) {
  seed("INSERT INTO llm_task_run(id,kind,model_key,prompt_version,pack_tokens,wall_ms,json_valid,accepted_count,"
       "rejected_count,rejected_reasons_json,outcome,created_at) VALUES(9,'t2','m','p',0,0,1,0,0,'[]','done',0)");
  seed("INSERT INTO harness_provider_state(provider,model,updated_at,drift_reason) "
       "VALUES('codex','m',3,NULL),('claude_code','c',3,'rejected_rate_high')");

  {
    // No mark: answered from a read alone, so a held writer does not matter.
    // The guard is declared after the future so that on an early return the
    // writer is released before the future waits for the call.
    std::future<StoreResult<bool>> cleared;
    WriterLock::Guard held;
    ASSERT_EQ(store.writer_lock().try_lock(held), WriterLock::TryResult::acquired);
    cleared = std::async(std::launch::async, [&] { return clear_harness_drift(store, HarnessProvider::codex); });
    ASSERT_EQ(cleared.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto result = cleared.get();
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_FALSE(*result);
  }
  EXPECT_EQ(rows("SELECT updated_at,drift_baseline_run_id FROM harness_provider_state WHERE provider='codex'"),
            "3|0;");

  auto read_only = open_readonly_store(store);
  ASSERT_TRUE(read_only) << read_only.error().describe();
  auto refused = clear_harness_drift(*read_only, HarnessProvider::claude_code);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  // Without a mark a read-only store answers false like any other.
  auto unmarked = clear_harness_drift(*read_only, HarnessProvider::codex);
  ASSERT_TRUE(unmarked);
  EXPECT_FALSE(*unmarked);

  auto cleared = clear_harness_drift(store, HarnessProvider::claude_code);
  ASSERT_TRUE(cleared) << cleared.error().describe();
  EXPECT_TRUE(*cleared);
  EXPECT_EQ(rows("SELECT drift_reason,drift_baseline_run_id,updated_at>3 FROM harness_provider_state "
                 "WHERE provider='claude_code'"),
            "<null>|9|1;");
}

TEST(HarnessProviderWork, CancellingReplacesOnlyThatProvidersToken) {
  HarnessProviderWork work;
  auto old_token = work.cancellation_token(HarnessProvider::codex);
  auto other_token = work.cancellation_token(HarnessProvider::claude_code);
  work.set_running(HarnessProvider::codex, true);
  work.set_running(HarnessProvider::claude_code, true);

  cancel_provider_work(work, HarnessProvider::codex);

  EXPECT_TRUE(old_token->load());
  auto new_token = work.cancellation_token(HarnessProvider::codex);
  EXPECT_NE(new_token, old_token);
  EXPECT_FALSE(new_token->load());
  EXPECT_EQ(work.token_changes(HarnessProvider::codex), 1u);
  EXPECT_FALSE(work.running(HarnessProvider::codex));
  EXPECT_FALSE(other_token->load());
  EXPECT_EQ(work.cancellation_token(HarnessProvider::claude_code), other_token);
  EXPECT_TRUE(work.running(HarnessProvider::claude_code));
  EXPECT_EQ(work.token_changes(HarnessProvider::claude_code), 0u);
}

}  // namespace
}  // namespace velk::graph
