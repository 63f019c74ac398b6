// The live rate ledger in a workspace: the persistent pace store (flood
// state, reservations, speed level, statistics), the login admission, and
// the in-memory pace store that must answer as the persistent one does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velk-graph/src/storage/rate_ledger/auth_attempt_store.h"
#include "velk-graph/src/storage/rate_ledger/live_pace_store_builder.h"
#include "velk-graph/src/storage/rate_ledger/memory_pace_store.h"
#include "velk-graph/src/storage/rate_ledger/rate_ledger_store.h"
#include "velk-graph/tests/support/ledger_workspace.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

const std::string kScopeKey = "workspace ledger key";
const PacingScope kAccount = PacingScope::account("account:4242");
const PacingScope kBadScope = PacingScope::phone("12");

constexpr std::int64_t kT = 1'700'000'000'000;
constexpr std::int64_t kS = kT / 1000;

FloodPolicy test_policy() {
  FloodPolicy policy;
  policy.lock_window_secs = 60;
  policy.lock_secs = 600;
  policy.hold_base_secs = 5;
  policy.hold_max_secs = 300;
  policy.strike_decay_secs = 120;
  policy.connection_window_secs = 300;
  policy.lock_threshold = 3;
  return policy;
}

std::string scope_hash(const PacingScope& scope) { return rate_safety_scope_hash(kScopeKey, scope).value(); }

template <class T>
std::string code(const LiveResult<T>& result) {
  return result ? "ok" : std::string(result.error().code());
}

class RateLedgerStore : public ::testing::Test {
 protected:
  test::LedgerWorkspace workspace;
  std::int64_t now_ms = kT;
  PersistentPaceStore pace{workspace.store, SecretString(kScopeKey), test_policy(), [this] { return now_ms; }};
  PersistentAuthAttemptStore auth{workspace.store, SecretString(kScopeKey)};

  std::string rows(const std::string& sql) {
    auto conn = workspace.store.connection();
    EXPECT_TRUE(conn);
    return conn ? test::query_rows(**conn, sql) : "";
  }
  // Rows of a ledger table of the test scope.
  std::string scope_rows(const std::string& columns, const std::string& table, const std::string& order = "rowid") {
    return rows("SELECT " + columns + " FROM " + table + " WHERE scope_hash = '" + scope_hash(kAccount) +
                "' ORDER BY " + order);
  }
};

TEST_F(RateLedgerStore, FloodStateIsMergedStoredRunLengthEncodedAndReadBack) {
  auto empty = pace.load_flood_state(kAccount);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, FloodState{});

  // The same flood reported twice is one event; two floods of one millisecond are two.
  FloodState report;
  report.flood_events = {kT - 20'000, kT - 10'000, kT - 10'000};
  report.connection_events = {kT - 5000};
  report.failures = 2;
  report.last_failure_at_ms = kT - 5000;
  now_ms = kT;
  ASSERT_TRUE(pace.store_flood_state(kAccount, report));
  ASSERT_TRUE(pace.store_flood_state(kAccount, report));

  EXPECT_EQ(scope_rows("kind, at_ms, occurrences", "live_rate_event", "kind DESC, at_ms"),
            "flood|1699999980000|1;flood|1699999990000|2;connection|1699999995000|1;");
  // Three floods inside the lock window: locked from the third's second plus
  // the lock, stamped now; three strikes hold 20 s from the latest flood.
  EXPECT_EQ(scope_rows("flood_until, strikes, last_flood_at, locked_until, last_locked_at, failures, "
                       "last_failure_at_ms",
                       "live_flood_state"),
            std::to_string(kS - 10 + 20) + "|3|" + std::to_string(kS - 10) + "|" + std::to_string(kS - 10 + 600) +
                "|" + std::to_string(kS) + "|2|1699999995000;");

  auto loaded = pace.load_flood_state(kAccount);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->flood_events, (std::vector<std::int64_t>{kT - 20'000, kT - 10'000, kT - 10'000}));
  EXPECT_EQ(loaded->connection_events, (std::vector<std::int64_t>{kT - 5000}));
  EXPECT_EQ(loaded->strikes, 3u);
  EXPECT_EQ(loaded->locked_until, kS - 10 + 600);

  // Other scopes are untouched and read empty.
  auto other = pace.load_flood_state(PacingScope::device());
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, FloodState{});
}

TEST_F(RateLedgerStore, FloodStateRefusals) {
  const std::string hash = scope_hash(kAccount);
  {
    SCOPED_TRACE("an invalid policy writes nothing");
    FloodPolicy bad = test_policy();
    bad.hold_max_secs = 1;
    PersistentPaceStore store(workspace.store, SecretString(kScopeKey), bad);
    FloodState report;
    report.flood_events = {kT};
    EXPECT_EQ(code(store.store_flood_state(kAccount, report)), "invalid_selection");
    EXPECT_EQ(rows("SELECT count(*) FROM live_flood_state"), "0;");
  }
  {
    SCOPED_TRACE("a scope that cannot be hashed");
    EXPECT_EQ(code(pace.load_flood_state(kBadScope)), "invalid_selection");
    EXPECT_EQ(code(pace.store_flood_state(kBadScope, FloodState{})), "invalid_selection");
  }
  {
    SCOPED_TRACE("a huge stored count loads as the newest events only");
    workspace.exec("INSERT INTO live_rate_event(scope_hash, kind, at_ms, occurrences) VALUES ('" + hash +
                   "', 'connection', 5, 1000000), ('" + hash + "', 'connection', 7, 3)");
    auto loaded = pace.load_flood_state(kAccount);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->connection_events.size(), kMaxRateEvents);
    EXPECT_EQ(loaded->connection_events.front(), 5);
    EXPECT_EQ(std::count(loaded->connection_events.begin(), loaded->connection_events.end(), 7), 3);
  }
  {
    SCOPED_TRACE("an unknown event kind is a schema error, for the reader and the merging writer");
    workspace.exec("PRAGMA ignore_check_constraints = ON; INSERT INTO live_rate_event(scope_hash, kind, at_ms, "
                   "occurrences) VALUES ('" + hash + "', 'other', 1, 1); PRAGMA ignore_check_constraints = OFF;");
    EXPECT_EQ(code(pace.load_flood_state(kAccount)), "schema_error");
    EXPECT_EQ(code(pace.store_flood_state(kAccount, FloodState{})), "schema_error");
    EXPECT_EQ(rows("SELECT count(*) FROM live_flood_state"), "0;");
  }
  {
    SCOPED_TRACE("a counter beyond 32 bits is a schema error");
    workspace.exec("DELETE FROM live_rate_event; INSERT INTO live_flood_state(scope_hash, strikes) VALUES ('" + hash +
                   "', 4294967296)");
    EXPECT_EQ(code(pace.load_flood_state(kAccount)), "schema_error");
  }
}

TEST_F(RateLedgerStore, MergingWritesOutwaitABusyWriterOtherWritesDoNot) {
  // Writers of this store try the lock for 250 ms, then report "busy".
  const Store brief = workspace.store.with_writer_wait(WriterWaitMode::try_briefly);
  PersistentPaceStore store(brief, SecretString(kScopeKey), test_policy(), [] { return kT; });
  FloodState report;
  report.flood_events = {kT - 1000};
  SpeedLevelRecord speed;
  speed.level = 1;

  auto held = workspace.store.writer_lock().lock();
  ASSERT_TRUE(held);
  LiveStatus flood_stored = live_fail(StoreErrorKind::internal_error);
  LiveStatus speed_written = live_fail(StoreErrorKind::internal_error);
  std::thread merging([&] {
    flood_stored = store.store_flood_state(kAccount, report);
    speed_written = store.write_speed_level(kAccount, speed);
  });
  // While the lock is held elsewhere the other writers give up at once.
  const std::vector<PaceStatDelta> deltas = {{"a", PaceMetric::requests, 0, kT, 1}};
  EXPECT_EQ(code(store.record_pace_stats(kAccount, deltas)), "busy");
  const std::vector<BudgetWindow> budgets = {{std::nullopt, 1000, 1}};
  EXPECT_EQ(code(store.reserve_request_slot(kAccount, "a", budgets, kT)), "busy");
  held->release();
  merging.join();

  EXPECT_TRUE(flood_stored) << flood_stored.error().code();
  EXPECT_TRUE(speed_written) << speed_written.error().code();
  EXPECT_EQ(pace.load_flood_state(kAccount).value().flood_events, report.flood_events);
  EXPECT_EQ(pace.read_speed_level(kAccount).value(), speed);
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM live_pace_stat), (SELECT count(*) FROM live_request_log)"), "0|0;");
}

TEST_F(RateLedgerStore, ReservationsFollowTheirBudgetsAndTheHold) {
  // The budgets a pacer gives for a bucket: three a minute over every
  // bucket, and for history at most one every two seconds.
  auto budgets_for = [](std::string_view bucket) {
    std::vector<BudgetWindow> budgets = {{std::nullopt, 60'000, 3}};
    if (bucket == "history") budgets.push_back({"history", 2'000, 1});
    return budgets;
  };
  using Outcome = SlotReservation::Outcome;
  auto reserve = [&](std::string_view bucket, std::int64_t at) {
    auto r = pace.reserve_request_slot(kAccount, bucket, budgets_for(bucket), at);
    EXPECT_TRUE(r) << r.error().code();
    return r.value_or(SlotReservation{});
  };

  EXPECT_EQ(reserve("history", kT), (SlotReservation{Outcome::granted, 0}));
  // Spacing: the history reservation must leave its two-second window first.
  EXPECT_EQ(reserve("history", kT + 1500), (SlotReservation{Outcome::over_budget, kT + 2000 + 1}));
  EXPECT_EQ(reserve("contacts", kT + 1500), (SlotReservation{Outcome::granted, 0}));
  EXPECT_EQ(reserve("history", kT + 2001), (SlotReservation{Outcome::granted, 0}));
  // Three in the minute: the oldest must leave it.
  EXPECT_EQ(reserve("contacts", kT + 3000), (SlotReservation{Outcome::over_budget, kT + 60'000 + 1}));
  EXPECT_EQ(scope_rows("bucket, reserved_at_ms", "live_request_log"),
            "history|1700000000000;contacts|1700000001500;history|1700000002001;");

  auto counts = pace.count_reservations(kAccount, "history", kT + 3'600'001);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->all_day, (ReservationWindow{3, kT, kT + 2001}));
  EXPECT_EQ(counts->all_hour, (ReservationWindow{2, kT + 1500, kT + 2001}));
  EXPECT_EQ(counts->bucket_day, (ReservationWindow{2, kT, kT + 2001}));
  EXPECT_EQ(counts->bucket_hour, (ReservationWindow{1, kT + 2001, kT + 2001}));

  struct Nth {
    std::optional<std::string_view> bucket;
    std::uint64_t position;
    std::optional<std::int64_t> at;
  };
  for (const Nth& n : {Nth{std::nullopt, 0, std::nullopt}, Nth{std::nullopt, 1, kT}, Nth{std::nullopt, 3, kT + 2001},
                       Nth{std::nullopt, 4, std::nullopt}, Nth{"history", 2, kT + 2001},
                       Nth{"contacts", 1, kT + 1500}, Nth{"contacts", 2, std::nullopt}}) {
    auto at = pace.nth_reservation_time(kAccount, n.bucket, 10'000, kT + 5000, n.position);
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, n.at) << n.bucket.value_or("all") << " #" << n.position;
  }

  // A flood hold refuses every bucket before any budget is looked at.
  workspace.exec("INSERT INTO live_flood_state(scope_hash, strikes, flood_until, locked_until) VALUES ('" +
                 scope_hash(kAccount) + "', 1, " + std::to_string(kS + 100) + ", " + std::to_string(kS + 90) + ")");
  EXPECT_EQ(reserve("other", kT + 99'999), (SlotReservation{Outcome::held, (kS + 100) * 1000}));
  EXPECT_EQ(reserve("other", kT + 100'000), (SlotReservation{Outcome::granted, 0}));

  // Reservations older than seven days go with the next reservation.
  EXPECT_EQ(reserve("other", kT + 604'800'000 + 1501), (SlotReservation{Outcome::granted, 0}));
  EXPECT_EQ(scope_rows("reserved_at_ms", "live_request_log"), "1700000002001;1700000100000;1700604801501;");

  struct BadBudget {
    const char* what;
    BudgetWindow window;
  };
  for (const auto& bad : {BadBudget{"empty bucket", {"", 1000, 1}}, BadBudget{"long bucket", {std::string(257, 'b'), 1000, 1}},
                          BadBudget{"no window", {std::nullopt, 0, 1}},
                          BadBudget{"window over seven days", {std::nullopt, 604'800'001, 1}},
                          BadBudget{"no limit", {std::nullopt, 1000, 0}}}) {
    const std::vector<BudgetWindow> one = {bad.window};
    EXPECT_EQ(code(pace.reserve_request_slot(kAccount, "other", one, kT + 604'900'000)), "invalid_selection")
        << bad.what;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM live_request_log"), "3;");
}

TEST_F(RateLedgerStore, SpeedLevelAndStatistics) {
  auto fresh = pace.read_speed_level(kAccount);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, SpeedLevelRecord{});

  SpeedLevelRecord full{2, 10, 20, true, SpeedChange::demoted_by_lock, 30, 40};
  ASSERT_TRUE(pace.write_speed_level(kAccount, full));
  EXPECT_EQ(pace.read_speed_level(kAccount).value(), full);
  // Every column is replaced, absent ones by NULL.
  SpeedLevelRecord sparse;
  sparse.level = 1;
  ASSERT_TRUE(pace.write_speed_level(kAccount, sparse));
  EXPECT_EQ(pace.read_speed_level(kAccount).value(), sparse);
  EXPECT_EQ(scope_rows("level, since_ms, promotion_blocked_until_ms, frozen, last_change, last_change_at_ms, "
                       "consent_at_ms",
                       "live_speed_level", "1"),
            "1|<null>|<null>|0|<null>|<null>|<null>;");
  SpeedLevelRecord too_fast;
  too_fast.level = 3;
  EXPECT_EQ(code(pace.write_speed_level(kAccount, too_fast)), "invalid_selection");
  // Values this build does not know read as the defaults.
  workspace.exec("PRAGMA ignore_check_constraints = ON; UPDATE live_speed_level SET level = 7, "
                 "last_change = 'teleported'; PRAGMA ignore_check_constraints = OFF;");
  auto odd = pace.read_speed_level(kAccount);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->level, 0);
  EXPECT_EQ(odd->last_change, std::nullopt);

  // Statistics: deltas of one key add up; old hourly rows are pruned, histograms never.
  now_ms = kT;
  const std::int64_t old_slot = kT - 36LL * 86'400'000;
  const std::vector<PaceStatDelta> first = {
      {"history", PaceMetric::requests, 1, kT - 3'600'000, 4},
      {"history", PaceMetric::requests, 1, kT - 3'600'000, 5},
      {"history", PaceMetric::latency, 1, 3, 2},
  };
  ASSERT_TRUE(pace.record_pace_stats(kAccount, first));
  workspace.exec("INSERT INTO live_pace_stat(scope_hash, level, bucket, metric, slot, value) VALUES ('" +
                 scope_hash(kAccount) + "', 1, 'history', 'floods', " + std::to_string(old_slot) + ", 1), ('" +
                 scope_hash(kAccount) + "', 1, 'history', 'interval', " + std::to_string(old_slot) + ", 1)");
  const std::vector<PaceStatDelta> second = {{"history", PaceMetric::latency, 1, 3, 1}};
  ASSERT_TRUE(pace.record_pace_stats(kAccount, second));
  EXPECT_EQ(scope_rows("level, bucket, metric, slot, value", "live_pace_stat", "metric, slot"),
            "1|history|interval|" + std::to_string(old_slot) + "|1;1|history|latency|3|3;"
            "1|history|requests|1699996400000|9;");

  const std::vector<PaceStatDelta> with_negative = {{"history", PaceMetric::messages, 0, kT, 5},
                                                    {"history", PaceMetric::messages, 0, kT, -1}};
  EXPECT_EQ(code(pace.record_pace_stats(kAccount, with_negative)), "invalid_selection");
  EXPECT_EQ(rows("SELECT count(*) FROM live_pace_stat WHERE metric = 'messages'"), "0;");
  EXPECT_TRUE(pace.record_pace_stats(kAccount, {}));
}

TEST_F(RateLedgerStore, LoginAttemptsAreAdmittedInTheirWindows) {
  using std::chrono::seconds;
  const std::vector<RateWindow> hour_of_three = {{seconds(3600), 3}};
  auto admit = [&](AuthAttemptKind kind, std::span<const RateWindow> windows, std::int64_t now) {
    auto admitted = auth.admit_auth_attempt(kAccount, kind, windows, now);
    EXPECT_TRUE(admitted) << admitted.error().code();
    return admitted.value_or(AuthAdmission{});
  };
  const auto send_code = AuthAttemptKind::send_code;

  {
    SCOPED_TRACE("invalid windows are refused before the store is touched");
    struct Case {
      const char* what;
      std::vector<RateWindow> windows;
    };
    const Case cases[] = {
        {"no window", {}},
        {"a window of 0 seconds", {{seconds(0), 1}}},
        {"a negative window", {{seconds(-5), 1}}},
        {"a window of 604,801 seconds", {{seconds(3600), 3}, {seconds(604'801), 1}}},
        {"a limit of 0", {{seconds(60), 0}}},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(code(auth.admit_auth_attempt(kAccount, send_code, c.windows, kS)), "invalid_selection") << c.what;
    }
    EXPECT_EQ(code(auth.admit_auth_attempt(kBadScope, send_code, hour_of_three, kS)), "invalid_selection");
    EXPECT_EQ(rows("SELECT count(*) FROM live_auth_attempts"), "0;");
  }

  {
    SCOPED_TRACE("three attempts fill a window of three; the fourth waits for the oldest");
    EXPECT_EQ(admit(send_code, hour_of_three, kS), (AuthAdmission{false, 0}));
    EXPECT_EQ(admit(send_code, hour_of_three, kS + 10), (AuthAdmission{false, 0}));
    EXPECT_EQ(admit(send_code, hour_of_three, kS + 20), (AuthAdmission{false, 0}));
    EXPECT_EQ(admit(send_code, hour_of_three, kS + 30), (AuthAdmission{true, kS + 3600}));
    EXPECT_EQ(scope_rows("count(*)", "live_auth_attempts", "1"), "3;");
    // The other login flow counts apart; a window of exactly seven days is allowed.
    const std::vector<RateWindow> week_of_one = {{seconds(604'800), 1}};
    EXPECT_EQ(admit(AuthAttemptKind::qr_login, week_of_one, kS + 30), (AuthAdmission{false, 0}));
    // The latest of all windows' retry times wins.
    const std::vector<RateWindow> both = {{seconds(3600), 3}, {seconds(604'800), 2}};
    EXPECT_EQ(admit(send_code, both, kS + 40), (AuthAdmission{true, kS + 604'800 + 10}));
    // The oldest left the window at exactly kS + 3600.
    EXPECT_EQ(admit(send_code, hour_of_three, kS + 3600), (AuthAdmission{false, 0}));
  }

  {
    SCOPED_TRACE("a server retry time in the future blocks at least until then, and only its flow");
    ASSERT_TRUE(auth.record_auth_retry(kAccount, send_code, kS + 9000));
    ASSERT_TRUE(auth.record_auth_retry(kAccount, send_code, kS + 8000));  // the later one stays
    EXPECT_EQ(scope_rows("kind, retry_at", "live_auth_retry"), "send_code|" + std::to_string(kS + 9000) + ";");
    const std::vector<RateWindow> roomy = {{seconds(60), 100}};
    EXPECT_EQ(admit(send_code, roomy, kS + 4000), (AuthAdmission{true, kS + 9000}));
    EXPECT_EQ(admit(send_code, hour_of_three, kS + 4000), (AuthAdmission{true, kS + 9000}));
    EXPECT_EQ(admit(AuthAttemptKind::qr_login, roomy, kS + 4000), (AuthAdmission{false, 0}));
    EXPECT_EQ(admit(send_code, roomy, kS + 9000), (AuthAdmission{false, 0}));
  }

  {
    SCOPED_TRACE("a flood hold or lock blocks every login until it ends");
    workspace.exec("INSERT INTO live_flood_state(scope_hash, strikes, flood_until, locked_until) VALUES ('" +
                   scope_hash(kAccount) + "', 1, NULL, " + std::to_string(kS + 20'000) + ")");
    const std::vector<RateWindow> roomy = {{seconds(60), 100}};
    EXPECT_EQ(admit(AuthAttemptKind::qr_login, roomy, kS + 10'000), (AuthAdmission{true, kS + 20'000}));
    EXPECT_EQ(admit(AuthAttemptKind::qr_login, roomy, kS + 20'000), (AuthAdmission{false, 0}));
  }

  {
    SCOPED_TRACE("an admission prunes rows older than seven days");
    workspace.exec("INSERT INTO live_rate_usage(scope_hash, bucket, reserved_at, cost) VALUES ('x', 'b', " +
                   std::to_string(kS) + ", 1); INSERT INTO live_connection_attempts(scope_hash, attempted_at) "
                   "VALUES ('x', " + std::to_string(kS + 1) + ")");
    const std::vector<RateWindow> roomy = {{seconds(60), 100}};
    EXPECT_EQ(admit(AuthAttemptKind::qr_login, roomy, kS + 604'801), (AuthAdmission{false, 0}));
    EXPECT_EQ(rows("SELECT (SELECT count(*) FROM live_rate_usage), (SELECT count(*) FROM live_connection_attempts),"
                   " (SELECT group_concat(attempted_at - " + std::to_string(kS) + ") FROM live_auth_attempts),"
                   " (SELECT count(*) FROM live_auth_retry)"),
           "0|1|10,20,30,3600,4000,9000,20000,604801|1;");
  }
}

// One story told to both pace stores: they must answer alike.
void tell_the_same_story(PaceStore& store, std::int64_t& now_ms) {
  const std::vector<BudgetWindow> budgets = {{std::nullopt, 10'000, 2}};
  using Outcome = SlotReservation::Outcome;
  EXPECT_EQ(store.reserve_request_slot(kAccount, "a", budgets, kT).value(), (SlotReservation{Outcome::granted, 0}));
  EXPECT_EQ(store.reserve_request_slot(kAccount, "b", budgets, kT + 1).value(), (SlotReservation{Outcome::granted, 0}));
  EXPECT_EQ(store.reserve_request_slot(kAccount, "a", budgets, kT + 2).value(),
            (SlotReservation{Outcome::over_budget, kT + 10'001}));
  EXPECT_EQ(store.count_reservations(kAccount, "a", kT + 5).value().bucket_hour, (ReservationWindow{1, kT, kT}));
  EXPECT_EQ(store.nth_reservation_time(kAccount, std::nullopt, 100, kT + 5, 2).value(), kT + 1);
  EXPECT_EQ(code(store.reserve_request_slot(kBadScope, "a", budgets, kT)), "invalid_selection");

  FloodState report;
  report.flood_events = {kT + 100, kT + 200, kT + 300};
  now_ms = kT + 1000;
  ASSERT_TRUE(store.store_flood_state(kAccount, report));
  ASSERT_TRUE(store.store_flood_state(kAccount, report));
  auto state = store.load_flood_state(kAccount).value();
  EXPECT_EQ(state.flood_events, report.flood_events);
  EXPECT_EQ(state.locked_until, kS + 1 + 600);
  EXPECT_EQ(state.last_locked_at, kS + 1);
  EXPECT_EQ(store.reserve_request_slot(kAccount, "a", budgets, kT + 20'000).value(),
            (SlotReservation{Outcome::held, (kS + 601) * 1000}));

  SpeedLevelRecord speed;
  speed.level = 2;
  speed.frozen = true;
  ASSERT_TRUE(store.write_speed_level(kAccount, speed));
  EXPECT_EQ(store.read_speed_level(kAccount).value(), speed);
  EXPECT_EQ(store.read_speed_level(PacingScope::device()).value(), SpeedLevelRecord{});

  const std::vector<PaceStatDelta> bad = {{"a", PaceMetric::floods, 0, kT, -1}};
  EXPECT_EQ(code(store.record_pace_stats(kAccount, bad)), "invalid_selection");
  EXPECT_EQ(&store.as_pace_store(), &store);
}

TEST_F(RateLedgerStore, TheMemoryStoreAnswersAsThePersistentOne) {
  {
    SCOPED_TRACE("persistent");
    tell_the_same_story(pace, now_ms);
  }
  {
    SCOPED_TRACE("memory");
    std::int64_t memory_now = kT;
    MemoryPaceStore memory(test_policy(), [&] { return memory_now; });
    tell_the_same_story(memory, memory_now);
    const std::vector<PaceStatDelta> deltas = {{"a", PaceMetric::requests, 0, kT - 36LL * 86'400'000, 3},
                                               {"a", PaceMetric::latency, 0, 3, 2},
                                               {"a", PaceMetric::latency, 0, 3, 2}};
    ASSERT_TRUE(memory.record_pace_stats(kAccount, deltas));
    EXPECT_EQ(memory.pace_stat(kAccount, 0, "a", PaceMetric::latency, 3), 4);
    EXPECT_EQ(memory.pace_stat(kAccount, 0, "a", PaceMetric::requests, kT - 36LL * 86'400'000), std::nullopt);
  }
}

TEST_F(RateLedgerStore, TheBuiltStoresShareTheWorkspace) {
  auto stores = build_live_pace_store(workspace.store, SecretString(kScopeKey), test_policy(), "4242");
  ASSERT_TRUE(stores.pace && stores.auth_attempts && stores.export_gaps);
  SpeedLevelRecord speed;
  speed.level = 1;
  ASSERT_TRUE(stores.pace->write_speed_level(kAccount, speed));
  EXPECT_EQ(pace.read_speed_level(kAccount).value(), speed);  // same key, same hash, same row
  const std::vector<RateWindow> one = {{std::chrono::seconds(60), 1}};
  ASSERT_TRUE(stores.auth_attempts->admit_auth_attempt(kAccount, AuthAttemptKind::send_code, one, kS));
  EXPECT_TRUE(auth.admit_auth_attempt(kAccount, AuthAttemptKind::send_code, one, kS + 1).value().blocked);
  // No Telegram account of that id exists in this workspace.
  EXPECT_EQ(code(stores.export_gaps->latest_dialog_listing()), "invalid_selection");
}

}  // namespace
}  // namespace velk::graph
