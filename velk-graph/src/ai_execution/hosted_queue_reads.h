#pragma once
// Small reads of the hosted cloud route over the AI execution ledgers: the
// cost of a run's recent items, an item's run totals, the next local day
// boundary (daily budgets reset at local midnight) and the lease check of a
// queued task.
#include <cstdint>
#include <optional>
#include <vector>

#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// The `cost_microusd` of the last `limit` finished ("done") items of the
// hosted run, newest first (by finish time, then id). A negative limit is
// "invalid_selection".
StoreResult<std::vector<std::int64_t>> recent_done_item_costs(const Store& store, std::int64_t run_id,
                                                              std::int64_t limit);

struct HostedItemRunTotals {
  std::int64_t succeeded = 0;
  std::int64_t input_tokens = 0;
  std::int64_t cost_microusd = 0;

  bool operator==(const HostedItemRunTotals&) const = default;
};

// Totals over the task runs of a hosted item started at or after `since`
// (Unix seconds): succeeded runs, actual input tokens, actual cost. All zero
// when there is none.
StoreResult<HostedItemRunTotals> hosted_item_run_totals(const Store& store, std::int64_t hosted_item_id,
                                                        std::int64_t since);

// The Unix time of the first local midnight after `unix_time`, by the
// machine's time zone and its daylight-saving rules. A time the engine cannot
// convert is "invalid_selection".
StoreResult<std::int64_t> next_local_day_start(const Store& store, std::int64_t unix_time);

struct TaskPriority {
  std::int64_t priority_class = 0;
  std::int64_t priority_score = 0;

  bool operator==(const TaskPriority&) const = default;
};

// The task's priority while it is still leased under this generation to this
// owner; nothing when the lease is gone (expired, swept or taken over), and
// the caller then stops working on the task.
StoreResult<std::optional<TaskPriority>> leased_task_priority(const Store& store, std::int64_t task_id,
                                                              std::int64_t lease_generation,
                                                              std::string_view lease_owner);

}  // namespace velk::graph
