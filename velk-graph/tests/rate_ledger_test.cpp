// The rules of the live rate ledger that need no database: scope hashes,
// the flood-state merge (strikes, failures, events, lock, hold, retention),
// the hold ladder, the sliding login window and the retry of merging writes.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "velk-graph/src/storage/rate_ledger/flood_state.h"
#include "velk-graph/src/storage/rate_ledger/ledger_statements.h"
#include "velk-graph/src/storage/rate_ledger/ledger_write_retry.h"
#include "velk-graph/src/storage/rate_ledger/rate_scope.h"

// The cases name only the fields they set; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velk::graph {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// ---- scope hashes ----

constexpr std::string_view kScopeKey = "workspace ledger key";

TEST(RateScopeHash, MatchesTheReferenceToolAndRefusesBadScopes) {
  // Expected values from b3sum: the key derived with --derive-key under the
  // rate-safety context, then --keyed over the scope text.
  struct Case {
    const char* what;
    PacingScope scope;
    const char* hash;  // nullptr: refused with "invalid_selection"
  };
  const Case cases[] = {
      {"account", PacingScope::account("123456789"),
       "8b2302ec4e76044727f7443344a8d996199ca2b7249e7f21f1e6996930880467"},
      {"phone: only its digits count", PacingScope::phone("+44 123-4567"),
       "b96a9121e480951f66955cd23bd5b1d5b3373d23ebd4b49b64be59f95ac6ebb8"},
      {"phone written bare", PacingScope::phone("441234567"),
       "b96a9121e480951f66955cd23bd5b1d5b3373d23ebd4b49b64be59f95ac6ebb8"},
      {"device", PacingScope::device(), "38130dc256e9a60d03b6325953ddd8c3baf699ad72d628013b1996878bb04d43"},
      {"empty account", PacingScope::account(""), nullptr},
      {"account of 257 bytes", PacingScope::account(std::string(257, 'a')), nullptr},
      {"phone of four digits", PacingScope::phone("+1 (23) 4"), nullptr},
      {"phone without digits", PacingScope::phone("call me"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto hash = rate_safety_scope_hash(kScopeKey, c.scope);
    if (c.hash == nullptr) {
      ASSERT_FALSE(hash);
      EXPECT_EQ(hash.error().kind, StoreErrorKind::invalid_selection);
    } else {
      ASSERT_TRUE(hash) << hash.error().describe();
      EXPECT_EQ(*hash, c.hash);
    }
  }
  // The bounds themselves are accepted.
  EXPECT_TRUE(rate_safety_scope_hash(kScopeKey, PacingScope::account(std::string(256, 'a'))));
  EXPECT_TRUE(rate_safety_scope_hash(kScopeKey, PacingScope::phone("1-2-3-4-5")));
  // Another workspace key names the same scope differently; scope kinds never collide.
  EXPECT_NE(rate_safety_scope_hash("another key", PacingScope::device()).value(),
            rate_safety_scope_hash(kScopeKey, PacingScope::device()).value());
  EXPECT_NE(rate_safety_scope_hash(kScopeKey, PacingScope::account("12345")).value(),
            rate_safety_scope_hash(kScopeKey, PacingScope::phone("12345")).value());
}

// ---- the hold ladder and the policy ----

FloodPolicy test_policy() {
  return FloodPolicy{.lock_window_secs = 60,
                     .lock_secs = 600,
                     .hold_base_secs = 5,
                     .hold_max_secs = 300,
                     .strike_decay_secs = 120,
                     .connection_window_secs = 300,
                     .lock_threshold = 3};
}

TEST(FloodHold, DoublesPerStrikeUpToItsCap) {
  const FloodPolicy policy = test_policy();
  FloodPolicy huge = policy;
  huge.hold_base_secs = std::int64_t{1} << 62;
  huge.hold_max_secs = kMaxI64;
  struct Case {
    std::uint32_t strikes;
    const FloodPolicy& policy;
    std::int64_t hold;
  };
  const Case cases[] = {
      {0, policy, 0},    {1, policy, 5},       {2, policy, 10},        {4, policy, 40},
      {6, policy, 160},  {7, policy, 300},     {63, policy, 300},      {64, policy, 300},
      {kMaxU32, policy, 300},
      {1, huge, std::int64_t{1} << 62},  // the base itself fits
      {2, huge, kMaxI64},                // doubling it overflows: the cap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flood_hold_secs(c.strikes, c.policy), c.hold) << c.strikes << " strikes";
  }
}

TEST(FloodHold, PolicyValidity) {
  struct Case {
    const char* what;
    void (*change)(FloodPolicy&);
    bool valid;
  };
  const Case cases[] = {
      {"the test policy", [](FloodPolicy&) {}, true},
      {"the smallest valid policy",
       [](FloodPolicy& p) { p = {1, 1, 1, 1, 1, 1, 1}; }, true},
      {"no threshold", [](FloodPolicy& p) { p.lock_threshold = 0; }, false},
      {"no lock", [](FloodPolicy& p) { p.lock_secs = 0; }, false},
      {"no lock window", [](FloodPolicy& p) { p.lock_window_secs = 0; }, false},
      {"no hold base", [](FloodPolicy& p) { p.hold_base_secs = 0; }, false},
      {"no strike decay", [](FloodPolicy& p) { p.strike_decay_secs = -1; }, false},
      {"no connection window", [](FloodPolicy& p) { p.connection_window_secs = 0; }, false},
      {"maximum below the base", [](FloodPolicy& p) { p.hold_max_secs = 4; }, false},
      {"maximum equal to the base", [](FloodPolicy& p) { p.hold_max_secs = 5; }, true},
  };
  for (const auto& c : cases) {
    FloodPolicy policy = test_policy();
    c.change(policy);
    EXPECT_EQ(policy.valid(), c.valid) << c.what;
  }
}

// ---- the merge ----

constexpr std::int64_t kT = 1'700'000'000'000;  // a millisecond on a whole second
constexpr std::int64_t kS = kT / 1000;           // the same second

TEST(FloodStateMerge, Cases) {
  struct Case {
    const char* what;
    FloodState stored;
    FloodState caller;
    std::int64_t now_ms;
    FloodState expected;
  };
  const Case cases[] = {
      {"nothing reported into an empty ledger", {}, {}, kT, {}},
      {"one flood: one strike, a hold of the base from its second rounded up",
       {},
       {.flood_events = {kT + 250}},
       kT + 30'000,
       {.flood_until = kS + 6, .last_flood_at = kS, .strikes = 1, .flood_events = {kT + 250}}},
      {"the same flood reported again counts once",
       {.flood_until = kS + 6, .last_flood_at = kS, .strikes = 1, .flood_events = {kT + 250}},
       {.flood_events = {kT + 250}},
       kT + 31'000,
       {.flood_until = kS + 6, .last_flood_at = kS, .strikes = 1, .flood_events = {kT + 250}}},
      {"two floods in one millisecond are two events",
       {.flood_events = {kT + 250}},
       {.flood_events = {kT + 250, kT + 250}},
       kT + 30'000,
       {.flood_until = kS + 11, .last_flood_at = kS, .strikes = 2, .flood_events = {kT + 250, kT + 250}}},
      {"three floods inside the lock window lock from the third's second rounded up; stamped now",
       {},
       {.flood_events = {kT + 20'500, kT, kT + 10'000}},
       kT + 30'000,
       {.flood_until = kS + 41,
        .last_flood_at = kS + 20,
        .locked_until = kS + 21 + 600,
        .last_locked_at = kS + 30,
        .strikes = 3,
        .flood_events = {kT, kT + 10'000, kT + 20'500}}},
      {"a longer lock already stored stands; the stamp is the flood's second",
       {.locked_until = kS + 10'000, .last_locked_at = kS - 1},
       {.flood_events = {kT, kT + 10'000, kT + 20'500}},
       kT + 30'000,
       {.flood_until = kS + 41,
        .last_flood_at = kS + 20,
        .locked_until = kS + 10'000,
        .last_locked_at = kS + 20,
        .strikes = 3,
        .flood_events = {kT, kT + 10'000, kT + 20'500}}},
      {"two floods do not lock: the stored lock stays as it was",
       {.locked_until = 100, .last_locked_at = 50},
       {.flood_events = {kT, kT + 10'000}},
       kT + 30'000,
       {.flood_until = kS + 20,
        .last_flood_at = kS + 10,
        .locked_until = 100,
        .last_locked_at = 50,
        .strikes = 2,
        .flood_events = {kT, kT + 10'000}}},
      {"three floods spread wider than the lock window do not lock",
       {},
       {.flood_events = {kT, kT + 40'000, kT + 80'000}},
       kT + 90'000,
       {.flood_until = kS + 100, .last_flood_at = kS + 80, .strikes = 3,
        .flood_events = {kT, kT + 40'000, kT + 80'000}}},
      {"strikes decay by one per whole decay period, then count the new flood",
       {.flood_until = kS + 80, .last_flood_at = kS, .strikes = 5},
       {.last_flood_at = kS + 3 * 120 + 7},
       kT + 400'000,
       {.flood_until = kS + 367 + 20, .last_flood_at = kS + 367, .strikes = 3}},
      {"strikes decay to nothing and the new flood is the first",
       {.last_flood_at = kS, .strikes = 2},
       {.last_flood_at = kS + 10 * 120},
       kT,
       {.flood_until = kS + 1200 + 5, .last_flood_at = kS + 1200, .strikes = 1}},
      {"a decay beyond 32 bits leaves one strike",
       {.last_flood_at = 0, .strikes = 9},
       {.last_flood_at = 600'000'000'000},
       kT,
       {.flood_until = 600'000'000'005, .last_flood_at = 600'000'000'000, .strikes = 1}},
      {"an older reported flood leaves the stored strikes",
       {.flood_until = kS + 140, .last_flood_at = kS + 100, .strikes = 4},
       {.last_flood_at = kS + 50, .strikes = 2},
       kT,
       {.flood_until = kS + 140, .last_flood_at = kS + 100, .strikes = 4}},
      {"the caller's larger strike count wins",
       {},
       {.last_flood_at = kS, .strikes = 6},
       kT,
       {.flood_until = kS + 160, .last_flood_at = kS, .strikes = 6}},
      {"a reported flood later than the events starts the hold",
       {},
       {.last_flood_at = kS + 50, .flood_events = {kT + 250}},
       kT + 60'000,
       {.flood_until = kS + 55, .last_flood_at = kS + 50, .strikes = 1, .flood_events = {kT + 250}}},
      {"later times win and an absent one loses",
       {.flood_until = 100, .locked_until = 500, .last_locked_at = 7},
       {.flood_until = 300, .last_locked_at = 9, .last_failure_at_ms = 1234},
       kT,
       {.flood_until = 300, .locked_until = 500, .last_locked_at = 9, .last_failure_at_ms = 1234}},
      {"old events leave their windows, measured from the newest stored event",
       {.flood_until = kS + 5, .last_flood_at = kS, .strikes = 1,
        .flood_events = {kT - 200'000, kT}, .connection_events = {kT - 400'000, kT - 100'000}},
       {},
       kT + 1000,
       {.flood_until = kS + 5, .last_flood_at = kS, .strikes = 1, .flood_events = {kT},
        .connection_events = {kT - 100'000}}},
      {"events are measured from now when the stored ones are in the future",
       {.connection_events = {kT + 1'000'000}},
       {.connection_events = {kT - 350'000, kT - 250'000}},
       kT,
       {.connection_events = {kT - 250'000, kT + 1'000'000}}},
      {"a ledger without events keeps the caller's, however old",
       {},
       {.connection_events = {2000, 1000}},
       kT,
       {.connection_events = {1000, 2000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FloodState merged = merge_flood_state(c.stored, c.caller, test_policy(), c.now_ms);
    EXPECT_EQ(merged.flood_until, c.expected.flood_until);
    EXPECT_EQ(merged.last_flood_at, c.expected.last_flood_at);
    EXPECT_EQ(merged.locked_until, c.expected.locked_until);
    EXPECT_EQ(merged.last_locked_at, c.expected.last_locked_at);
    EXPECT_EQ(merged.strikes, c.expected.strikes);
    EXPECT_EQ(merged.failures, c.expected.failures);
    EXPECT_EQ(merged.last_failure_at_ms, c.expected.last_failure_at_ms);
    EXPECT_EQ(merged.flood_events, c.expected.flood_events);
    EXPECT_EQ(merged.connection_events, c.expected.connection_events);
    // Storing the result again with the same report changes nothing.
    EXPECT_EQ(merge_flood_state(merged, c.caller, test_policy(), c.now_ms), merged);
  }
}

TEST(FloodStateMerge, ConsecutiveFailures) {
  struct Case {
    const char* what;
    std::uint32_t stored;
    std::optional<std::int64_t> stored_at;
    std::uint32_t caller;
    std::optional<std::int64_t> caller_at;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"a count without a time takes the larger", 3, 100, 2, std::nullopt, 3},
      {"a newer failure adds one to the stored count", 3, 100, 1, 200, 4},
      {"a failure with the first time adds one", 3, std::nullopt, 1, 200, 4},
      {"the caller's larger count stands", 3, 100, 9, 200, 9},
      {"an older failure takes the larger", 3, 200, 1, 100, 3},
      {"the same failure twice counts once", 3, 200, 3, 200, 3},
      {"adding one saturates", kMaxU32, 1, 1, 2, kMaxU32},
      {"a reset without a time keeps a stored failure", 3, 100, 0, std::nullopt, 3},
      {"a reset older than the stored failure keeps it", 3, 100, 0, 50, 3},
      {"a newer reset clears the count", 3, 100, 0, 150, 0},
      {"a reset at the same millisecond clears the count", 3, 100, 0, 100, 0},
      {"a reset clears a count without a time", 3, std::nullopt, 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    FloodState stored{.failures = c.stored, .last_failure_at_ms = c.stored_at};
    FloodState caller{.failures = c.caller, .last_failure_at_ms = c.caller_at};
    const FloodState merged = merge_flood_state(stored, caller, test_policy(), kT);
    EXPECT_EQ(merged.failures, c.expected) << c.what;
    EXPECT_EQ(merged.last_failure_at_ms,
              c.stored_at && c.caller_at ? std::max(*c.stored_at, *c.caller_at)
                                         : (c.stored_at ? c.stored_at : c.caller_at))
        << c.what;
  }
}

TEST(FloodStateMerge, KeepsTheNewestEventsOfEachKind) {
  FloodState caller;
  for (std::int64_t at = 4999; at >= 0; --at) caller.connection_events.push_back(at);
  caller.connection_events.push_back(4999);  // a second event at the newest millisecond
  const FloodState merged = merge_flood_state({}, caller, test_policy(), kT);
  ASSERT_EQ(merged.connection_events.size(), kMaxRateEvents);
  EXPECT_EQ(merged.connection_events.front(), 5001 - static_cast<std::int64_t>(kMaxRateEvents));
  EXPECT_EQ(merged.connection_events.back(), 4999);
  EXPECT_EQ(merged.connection_events[kMaxRateEvents - 2], 4999);
  EXPECT_TRUE(std::is_sorted(merged.connection_events.begin(), merged.connection_events.end()));
}

// ---- the sliding window ----

TEST(WindowRetryTime, Cases) {
  using Attempts = std::vector<WindowAttempt>;
  struct Case {
    const char* what;
    Attempts attempts;
    std::int64_t window;
    std::int64_t limit;
    std::optional<std::int64_t> retry;
    std::optional<StoreErrorKind> error = std::nullopt;
  };
  const Case cases[] = {
      {"an empty window admits", {}, 60, 1, std::nullopt},
      {"room for one more", {{10, 1}, {20, 1}}, 60, 3, std::nullopt},
      {"a full window waits for its oldest", {{10, 1}, {20, 1}, {30, 1}}, 60, 3, 70},
      {"over by two waits for the second", {{10, 1}, {20, 1}, {30, 1}}, 60, 2, 80},
      {"counts are added until the excess is covered", {{10, 2}, {20, 3}}, 60, 3, 80},
      {"the retry saturates", {{kMaxI64 - 5, 1}}, 60, 1, kMaxI64},
      {"a negative limit", {}, 60, -1, std::nullopt, StoreErrorKind::record_limit},
      {"a limit of 0 can never make room", {}, 60, 0, std::nullopt, StoreErrorKind::internal_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto retry = window_retry_time(c.attempts, c.window, c.limit);
    if (c.error) {
      ASSERT_FALSE(retry);
      EXPECT_EQ(retry.error().kind, *c.error);
    } else {
      ASSERT_TRUE(retry) << retry.error().describe();
      EXPECT_EQ(*retry, c.retry);
    }
  }
}

// ---- the retry of merging writes ----

StoreError engine_error(int extended_code) { return StoreError::from_engine(extended_code, "engine"); }

TEST(LedgerWriteRetry, RetriesBusyStoresAndEngineFailuresWithinItsBounds) {
  using Clock = LedgerWriteRetry::Clock;
  const auto start = Clock::time_point{} + 1h;

  struct Case {
    const char* what;
    StoreError error;
    bool retried;
  };
  const Case cases[] = {
      {"busy", StoreError::make(StoreErrorKind::busy), true},
      {"import busy", StoreError::make(StoreErrorKind::import_busy), true},
      {"engine busy", engine_error(5), true},
      {"engine locked (shared cache)", engine_error(6 | (1 << 8)), true},
      {"engine busy snapshot", engine_error(517), true},
      {"engine failure", engine_error(11), true},
      {"invalid selection", StoreError::make(StoreErrorKind::invalid_selection), false},
      {"schema error", StoreError::make(StoreErrorKind::schema_error), false},
      {"poisoned writer", StoreError::make(StoreErrorKind::internal_error), false},
  };
  for (const auto& c : cases) {
    LedgerWriteRetry retry(start);
    auto next = retry.after_failure(c.error, false, false, start);
    EXPECT_EQ(std::holds_alternative<std::chrono::milliseconds>(next), c.retried) << c.what;
    if (!c.retried) {
      EXPECT_EQ(std::get<StoreError>(next).kind, c.error.kind) << c.what;
    }
  }

  {
    SCOPED_TRACE("sleeps double from 10 ms up to 1 s");
    LedgerWriteRetry retry(start);
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 9; ++i) {
      auto next = retry.after_failure(StoreError::make(StoreErrorKind::busy), false, false, start);
      ASSERT_TRUE(std::holds_alternative<std::chrono::milliseconds>(next));
      delays.push_back(std::get<std::chrono::milliseconds>(next).count());
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  }
  {
    SCOPED_TRACE("an engine failure is retried five times, and without count during an import");
    LedgerWriteRetry retry(start);
    const StoreError failure = engine_error(11);
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(std::holds_alternative<std::chrono::milliseconds>(retry.after_failure(failure, true, false, start)));
    }
    for (int i = 0; i < kLedgerEngineErrorRetries; ++i) {
      EXPECT_TRUE(std::holds_alternative<std::chrono::milliseconds>(retry.after_failure(failure, false, false, start)));
    }
    auto last = retry.after_failure(failure, false, false, start);
    ASSERT_TRUE(std::holds_alternative<StoreError>(last));
    EXPECT_EQ(std::get<StoreError>(last).kind, StoreErrorKind::database_error);
    // Busy stores are still retried after the engine failures ran out.
    EXPECT_TRUE(std::holds_alternative<std::chrono::milliseconds>(
        retry.after_failure(StoreError::make(StoreErrorKind::busy), false, false, start)));
  }
  {
    SCOPED_TRACE("the deadline ends an endless busy store with busy");
    LedgerWriteRetry retry(start, 30s);
    auto next = retry.after_failure(StoreError::make(StoreErrorKind::import_busy), false, false, start + 29'995ms);
    ASSERT_TRUE(std::holds_alternative<StoreError>(next));
    EXPECT_EQ(std::get<StoreError>(next).kind, StoreErrorKind::busy);
  }
  {
    SCOPED_TRACE("a cancelled store ends the retries");
    LedgerWriteRetry retry(start);
    auto next = retry.after_failure(StoreError::make(StoreErrorKind::busy), false, true, start);
    ASSERT_TRUE(std::holds_alternative<StoreError>(next));
    EXPECT_EQ(std::get<StoreError>(next).kind, StoreErrorKind::cancelled);
  }
}

}  // namespace
}  // namespace velk::graph
