#pragma once
// The owner's changes to the task routes: replacing a set of routes against
// the route revision the screen saw, updating one route, and switching task
// kinds between the hosted route and the local model. Every change is an
// owner-facing deadline write (250 ms for writer and engine together) and
// answers with the new workspace preferences.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/settings/task_route.h"
#include "velk-graph/src/settings/workspace_preferences.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// The task kinds the hosted route can run.
inline constexpr std::array<std::string_view, 27> kHostedTaskKinds = {
    "t2",          "t5",           "t7",           "goal",
    "t2_light",    "t2_owner",     "agent_turn",   "circle_stage_b",
    "mail_thread", "mail_understanding", "mail_topic_label", "mail_reply_draft",
    "zez_cno",     "zez_exp",      "zez_rel",      "zez_role",
    "zez_ask",     "zez_cite",     "zez_plan",     "zez_mail",
    "context_extract", "context_verify", "context_resolve", "circle_interpret",
    "circle_assess", "circle_draft", "query_parse"};

// A request names at most this many routes.
inline constexpr std::size_t kMaxTaskRouteChanges = kHostedTaskKinds.size();
// A model id is at most this many bytes (before trimming).
inline constexpr std::size_t kMaxTaskRouteModelIdBytes = 256;

bool is_hosted_task_kind(std::string_view task_kind);
// "velk:agent_turn" for "agent", "velk:<kind>" for a hosted kind, else nothing.
std::optional<std::string> hosted_model_id(std::string_view task_kind);

// Replaces the given routes in one transaction when the route revision still
// equals `expected_revision` (both compared in their 53-bit form). Refused
// with "invalid_selection" before the store is touched: an empty list or more
// than 27 routes, two "agent" routes, a route not marked editable, a model id
// blank after trimming or longer than 256 bytes, a kind neither hosted nor
// "agent", a kind twice. A route whose row is missing or fixed fails the
// whole change with "invalid_selection"; a moved revision is
// "ai_execution_stale". Nothing is written on any failure.
StoreResult<WorkspacePreferences> replace_task_routes(const Store& store, std::uint64_t expected_revision,
                                                      std::span<const TaskRoute> routes);

// With a revision: `replace_task_routes` of the one route. Without: the same
// checks of the route, then a direct update of its row ("invalid_selection"
// unless exactly one editable row changed).
StoreResult<WorkspacePreferences> update_task_route(const Store& store, const TaskRoute& route,
                                                    std::optional<std::uint64_t> expected_revision);

struct HostedRouteChoice {
  std::string task_kind;
  bool use_hosted = false;
};

// Switches each named kind to the hosted route or back to the local model
// ("agent_turn" stands for the "agent" route). A kind already on the asked
// side is left alone. Refused with "invalid_selection" before the store is
// touched: an empty list or more than 27 items, a kind not hosted, a kind
// twice; and inside the write a kind without an editable row ("query_parse"
// may be switched even when fixed). With `set_hosted_consent` the hosted
// context-memory consent becomes band 1 with all corridors in the same
// transaction. A moved revision is "ai_execution_stale".
StoreResult<WorkspacePreferences> apply_hosted_route_choice(const Store& store,
                                                            std::span<const HostedRouteChoice> choices,
                                                            std::uint64_t expected_revision,
                                                            bool set_hosted_consent);

}  // namespace velk::graph
