#include "velk-graph/src/storage/ai_reservation_reaper.h"

#include <limits>

namespace velk::graph {
namespace {

constexpr std::string_view kStaleExists =
    "SELECT EXISTS(SELECT 1 FROM ai_task_run WHERE outcome = 'reserved' AND started_at < ?1 "
    "AND execution_run_id IS NULL)";
constexpr std::string_view kExpireStale =
    "UPDATE ai_task_run SET outcome = 'expired' WHERE outcome = 'reserved' AND started_at < ?1 "
    "AND execution_run_id IS NULL";

std::int64_t cutoff_before(std::int64_t now) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  return now < lowest + kStaleAiReservationAgeSecs ? lowest : now - kStaleAiReservationAgeSecs;
}

}  // namespace

StoreResult<std::int64_t> reap_stale_ai_reservations(const Store& store, std::int64_t now) {
  const std::int64_t cutoff = cutoff_before(now);
  {
    auto conn = store.connection();
    if (!conn) return fail(conn.error());
    auto any = (*conn)->query_bool(kStaleExists, cutoff);
    if (!any) return fail(any.error());
    if (!*any) return 0;
  }
  auto guard = store.writer_lock().lock();
  if (!guard) return fail(guard.error());
  // The connection is declared after the guard, so it goes back to the pool
  // before the writer is released.
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  if (auto s = (*conn)->execute(kExpireStale, cutoff); !s) return fail(s.error());
  return (*conn)->changes();
}

}  // namespace velk::graph
