#include "velk-graph/src/agent/mail_handoff_settlement.h"

#include <algorithm>
#include <limits>

#include "velk-graph/src/settings/task_route_revision.h"
#include "velk-graph/src/settings/task_routes.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

std::unexpected<std::string> ask_failure(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace

StoreResult<std::uint64_t> settle_mail_handoffs(const Store& store, StoreGenerations generations,
                                                std::span<const HandoffDone> done) {
  auto guard = lock_store_writer(store);
  if (!guard) return fail(guard.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  return run_in_write_frame(**conn, [&](Connection& c) -> StoreResult<std::uint64_t> {
    std::uint64_t total = 0;
    if (done.empty() || !(store.generations() == generations)) return total;
    for (const auto& item : done) {
      if (auto s = c.execute("UPDATE mail_handoff SET "
                             "state='done',done_at=max(?2,created_at) "
                             "WHERE id=?1 AND state IN ('offered','read')",
                             item.handoff_id, item.done_at);
          !s)
        return fail(s.error());
      const auto changed = static_cast<std::uint64_t>(c.changes());
      total = (std::numeric_limits<std::uint64_t>::max() - total < changed) ? std::numeric_limits<std::uint64_t>::max()
                                                                            : total + changed;
    }
    return total;
  });
}

AskSettingsResult set_agent_task_route(const Store& store, const TaskRoute& route,
                                       std::span<const TaskRoute> available) {
  std::uint64_t revision = 0;
  {
    auto conn = store.connection();
    StoreResult<std::uint64_t> read =
        conn ? task_route_revision(**conn) : StoreResult<std::uint64_t>(fail(conn.error()));
    if (!read) {
      if (read.error().kind == StoreErrorKind::busy) return ask_failure("busy");
      if (read.error().kind == StoreErrorKind::invalid_selection) return ask_failure("invalid_input");
      return ask_failure("failed");
    }
    revision = *read;
  }
  const bool offered = std::ranges::any_of(available, [&](const TaskRoute& choice) {
    return choice.task_kind == "agent" && choice.engine == route.engine && choice.model_id == route.model_id;
  });
  if (route.task_kind != "agent" || !offered) return ask_failure("invalid_input");
  auto saved = update_task_route(store, route, revision);
  if (!saved) return ask_failure(saved.error().kind == StoreErrorKind::ai_execution_stale ? "busy" : "failed");
  return {};
}

}  // namespace velk::graph
