#pragma once
// Two small writes other features run through the store: settling the mail
// hand-offs an agent has finished (from the agent server's read log), and
// saving the route of the in-app agent's task kind "agent" from the
// ask-agent settings.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velk-graph/src/settings/task_route.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

struct HandoffDone {
  std::int64_t handoff_id = 0;
  std::int64_t done_at = 0;  // Unix seconds
};

// Marks each listed hand-off that is still "offered" or "read" as "done", at
// no earlier than its creation, all in one immediate transaction under the
// writer. When the store's generations differ from `generations` (the
// workspace was replaced, locked or migrated since the read log was scanned)
// nothing is written and the result is 0. Returns the hand-offs settled,
// saturating at the largest unsigned value.
StoreResult<std::uint64_t> settle_mail_handoffs(const Store& store, StoreGenerations generations,
                                                std::span<const HandoffDone> done);

// The failure codes of the ask-agent settings: "busy", "failed",
// "invalid_input".
using AskSettingsResult = std::expected<void, std::string>;

// Saves the route of the task kind "agent" against the route revision read
// just before. `available` is the settings screen's table of engine choices
// for the kind; the requested engine and model must be one of them. A route
// revision that moved meanwhile (another window) is "busy".
AskSettingsResult set_agent_task_route(const Store& store, const TaskRoute& route,
                                       std::span<const TaskRoute> available);

}  // namespace velk::graph
