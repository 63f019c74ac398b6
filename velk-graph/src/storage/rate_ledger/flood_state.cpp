#include "velk-graph/src/storage/rate_ledger/flood_state.h"

#include <algorithm>
#include <limits>
#include <map>

#include "velk-graph/src/storage/rate_ledger/saturating_time.h"

namespace velk::graph {
namespace {

namespace t = ledger_time;

using EventCounts = std::map<std::int64_t, std::uint64_t>;

std::optional<std::int64_t> later(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

std::uint32_t add_one(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// Keeps the newest `kMaxRateEvents` entries of an ascending list.
void keep_newest(std::vector<std::int64_t>& events) {
  if (events.size() > kMaxRateEvents) events.erase(events.begin(), events.end() - kMaxRateEvents);
}

EventCounts count_events(const std::vector<std::int64_t>& events) {
  EventCounts counts;
  for (auto at : events) ++counts[at];
  return counts;
}

// Per millisecond, the larger of the two counts: an event both sides know is counted once.
std::vector<std::int64_t> merge_events(const std::vector<std::int64_t>& stored, std::vector<std::int64_t> caller) {
  std::sort(caller.begin(), caller.end());
  keep_newest(caller);
  EventCounts merged = count_events(stored);
  for (const auto& [at, count] : count_events(caller)) merged[at] = std::max(merged[at], count);
  std::vector<std::int64_t> out;
  for (const auto& [at, count] : merged) out.insert(out.end(), count, at);
  return out;
}

// Events younger than `window_secs`, measured back from the earlier of the
// newest stored event and now; a list with no stored events is kept as is.
void keep_recent(std::vector<std::int64_t>& events, const std::vector<std::int64_t>& stored,
                 std::int64_t window_secs, std::int64_t now_ms) {
  if (!stored.empty()) {
    const std::int64_t reference = std::min(stored.back(), now_ms);
    const std::int64_t cutoff = t::sub(reference, t::secs_to_ms(window_secs));
    events.erase(events.begin(), std::upper_bound(events.begin(), events.end(), cutoff));
  }
  keep_newest(events);
}

std::uint32_t decayed_strikes(const FloodState& stored, std::int64_t caller_flood_at, const FloodPolicy& policy) {
  const std::int64_t from = stored.last_flood_at.value_or(caller_flood_at);
  const std::int64_t elapsed = std::max<std::int64_t>(t::sub(caller_flood_at, from), 0);
  const std::int64_t quotient = elapsed / policy.strike_decay_secs;
  if (quotient > std::numeric_limits<std::uint32_t>::max()) return 1;
  const auto decay = static_cast<std::uint32_t>(quotient);
  const std::uint32_t left = stored.strikes > decay ? stored.strikes - decay : 0;
  return add_one(left);
}

std::uint32_t merged_failures(const FloodState& stored, const FloodState& caller) {
  if (caller.failures > 0) {
    if (!caller.last_failure_at_ms) return std::max(caller.failures, stored.failures);
    if (!stored.last_failure_at_ms || *stored.last_failure_at_ms < *caller.last_failure_at_ms) {
      return std::max(caller.failures, add_one(stored.failures));
    }
    return std::max(caller.failures, stored.failures);
  }
  // A report of no failures resets the count unless the stored failure is newer.
  if (stored.last_failure_at_ms &&
      (!caller.last_failure_at_ms || *caller.last_failure_at_ms < *stored.last_failure_at_ms)) {
    return stored.failures;
  }
  return 0;
}

// The latest flood event at which the events of the lock window before it
// (itself included) reach the threshold.
std::optional<std::int64_t> lock_trigger(const std::vector<std::int64_t>& floods, const FloodPolicy& policy) {
  const std::int64_t window_ms = t::secs_to_ms(policy.lock_window_secs);
  std::optional<std::int64_t> trigger;
  std::size_t first = 0;
  for (std::size_t i = 0; i < floods.size(); ++i) {
    const std::int64_t cutoff = t::sub(floods[i], window_ms);
    while (first < i && floods[first] <= cutoff) ++first;
    if (i - first + 1 >= policy.lock_threshold) trigger = floods[i];
  }
  return trigger;
}

}  // namespace

bool FloodPolicy::valid() const {
  return lock_threshold >= 1 && lock_secs >= 1 && lock_window_secs >= 1 && hold_base_secs >= 1 &&
         strike_decay_secs >= 1 && connection_window_secs >= 1 && hold_max_secs >= hold_base_secs;
}

std::int64_t flood_hold_secs(std::uint32_t strikes, const FloodPolicy& policy) {
  if (strikes == 0) return 0;
  if (strikes > 63) return policy.hold_max_secs;
  const std::int64_t factor = std::int64_t{1} << (strikes - 1);
  std::int64_t hold = 0;
  if (__builtin_mul_overflow(policy.hold_base_secs, factor, &hold)) return policy.hold_max_secs;
  return std::min(hold, policy.hold_max_secs);
}

FloodState merge_flood_state(const FloodState& stored, const FloodState& caller, const FloodPolicy& policy,
                             std::int64_t now_ms) {
  FloodState out;

  // Strikes decay with time between the stored flood and a newer reported one.
  out.strikes = stored.strikes;
  if (caller.last_flood_at && (!stored.last_flood_at || *stored.last_flood_at < *caller.last_flood_at)) {
    out.strikes = decayed_strikes(stored, *caller.last_flood_at, policy);
  }
  out.strikes = std::max(out.strikes, caller.strikes);
  out.failures = merged_failures(stored, caller);

  out.flood_until = later(stored.flood_until, caller.flood_until);
  out.last_flood_at = later(stored.last_flood_at, caller.last_flood_at);
  out.locked_until = later(stored.locked_until, caller.locked_until);
  out.last_locked_at = later(stored.last_locked_at, caller.last_locked_at);
  out.last_failure_at_ms = later(stored.last_failure_at_ms, caller.last_failure_at_ms);

  out.flood_events = merge_events(stored.flood_events, caller.flood_events);
  out.connection_events = merge_events(stored.connection_events, caller.connection_events);

  const auto& floods = out.flood_events;
  if (!floods.empty()) {
    const std::int64_t latest = floods.back();
    out.last_flood_at = later(out.last_flood_at, t::ms_floor_secs(latest));
    const std::int64_t cutoff = t::sub(latest, t::secs_to_ms(policy.strike_decay_secs));
    const auto recent = floods.end() - std::upper_bound(floods.begin(), floods.end(), cutoff);
    const auto recent_strikes = static_cast<std::uint32_t>(std::min<std::int64_t>(
        recent, std::numeric_limits<std::uint32_t>::max()));
    out.strikes = std::max(out.strikes, recent_strikes);
  }

  // A lock after repeated floods inside the lock window.
  if (auto trigger = lock_trigger(floods, policy)) {
    const std::int64_t trigger_secs = t::ms_floor_secs(*trigger);
    const std::int64_t end = t::add(t::ms_ceil_secs(*trigger), policy.lock_secs);
    std::int64_t stamp = trigger_secs;
    if (!out.locked_until || *out.locked_until < end) stamp = std::max(trigger_secs, t::ms_floor_secs(now_ms));
    out.locked_until = later(out.locked_until, end);
    out.last_locked_at = later(out.last_locked_at, stamp);
  }

  // The flood hold doubles with each strike, counted from the latest flood.
  if (out.strikes > 0 && (!floods.empty() || out.last_flood_at)) {
    const std::int64_t hold = flood_hold_secs(out.strikes, policy);
    std::int64_t start = 0;
    if (out.last_flood_at && (floods.empty() || t::ms_ceil_secs(floods.back()) < *out.last_flood_at)) {
      start = *out.last_flood_at;
    } else {
      start = t::ms_ceil_secs(floods.back());
    }
    out.flood_until = later(out.flood_until, t::add(start, hold));
  }

  keep_recent(out.flood_events, stored.flood_events,
              std::max(policy.lock_window_secs, policy.strike_decay_secs), now_ms);
  keep_recent(out.connection_events, stored.connection_events, policy.connection_window_secs, now_ms);
  return out;
}

}  // namespace velk::graph
