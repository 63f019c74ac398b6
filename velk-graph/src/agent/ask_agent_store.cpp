#include "velk-graph/src/agent/ask_agent_store.h"

#include <limits>

#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

// The run columns, in the order `map_agent_run_row` reads them.
#define VELK_AGENT_RUN_COLUMNS                                                                                  \
  "id,thread_id,trigger_message_id,engine,mode,recipe,state,step_count,max_steps,max_seconds,execution_run_id," \
  "ref_table_json,receipt_json,failure_code,waiting_until,started_at,finished_at,state_json"

constexpr std::string_view kActiveRunSql = "SELECT " VELK_AGENT_RUN_COLUMNS
                                           " FROM agent_run WHERE thread_id=?1 AND state IN "
                                           "('quote','running','paused_ask','paused_permission','waiting_limit') "
                                           "ORDER BY started_at DESC, id LIMIT 1";
constexpr std::string_view kRunByIdSql = "SELECT " VELK_AGENT_RUN_COLUMNS " FROM agent_run WHERE id=?1";
#undef VELK_AGENT_RUN_COLUMNS

StoreResult<AgentRun> map_agent_run_row(const Statement& row) {
  AgentRun run;
  auto text = [&](int i, std::string& out) -> StoreStatus {
    auto v = row_columns::text(row, i);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  };
  auto opt_text = [&](int i, std::optional<std::string>& out) -> StoreStatus {
    auto v = row_columns::optional_text(row, i);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  };
  auto integer = [&](int i, std::int64_t& out) -> StoreStatus {
    auto v = row_columns::int64(row, i);
    if (!v) return fail(v.error());
    out = *v;
    return {};
  };
  auto opt_integer = [&](int i, std::optional<std::int64_t>& out) -> StoreStatus {
    auto v = row_columns::optional_int64(row, i);
    if (!v) return fail(v.error());
    out = *v;
    return {};
  };
  for (auto status : {text(0, run.id), text(1, run.thread_id), text(2, run.trigger_message_id), text(3, run.engine),
                      text(4, run.mode), opt_text(5, run.recipe), text(6, run.state), integer(7, run.step_count),
                      integer(8, run.max_steps), integer(9, run.max_seconds), opt_text(10, run.execution_run_id),
                      text(11, run.ref_table_json), text(12, run.receipt_json), opt_text(13, run.failure_code),
                      opt_integer(14, run.waiting_until), integer(15, run.started_at), opt_integer(16, run.finished_at),
                      text(17, run.state_json)}) {
    if (!status) return fail(status.error());
  }
  return run;
}

StoreResult<std::optional<AgentRun>> query_one_run(Connection& conn, std::string_view sql, std::string_view arg) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(arg); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<AgentRun>();
  auto run = map_agent_run_row(*stmt);
  if (!run) return fail(run.error());
  return std::optional<AgentRun>(std::move(*run));
}

StoreStatus insert_agent_run(Connection& conn, const AgentRun& r) {
  return conn.execute(
      "INSERT INTO "
      "agent_run(id,thread_id,trigger_message_id,engine,mode,recipe,state,step_count,max_steps,"
      "max_seconds,execution_run_id,ref_table_json,receipt_json,failure_code,"
      "waiting_until,started_at,finished_at,"
      "state_json) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)",
      r.id, r.thread_id, r.trigger_message_id, r.engine, r.mode, r.recipe, r.state, r.step_count, r.max_steps,
      r.max_seconds, r.execution_run_id, r.ref_table_json, r.receipt_json, r.failure_code, r.waiting_until,
      r.started_at, r.finished_at, r.state_json);
}

// The body of the run-start rule, inside the caller's transaction.
StoreResult<AgentRun> start_run_in_transaction(Connection& conn, const AgentRun& run, const AgentMessage& message) {
  auto active = query_one_run(conn, kActiveRunSql, run.thread_id);
  if (!active) return fail(active.error());
  if (*active) return std::move(**active);
  AgentMessage trigger = message;
  trigger.thread_id = run.thread_id;
  if (auto appended = append_agent_message(conn, run.trigger_message_id, message.created_at, trigger); !appended)
    return fail(appended.error());
  if (auto inserted = insert_agent_run(conn, run); !inserted) return fail(inserted.error());
  return run;
}

}  // namespace

bool is_active_agent_run_state(std::string_view state) {
  return state == "quote" || state == "running" || state == "paused_ask" || state == "paused_permission" ||
         state == "waiting_limit";
}

StoreResult<AgentThread> map_agent_thread_row(const Statement& row) {
  AgentThread t;
  auto id = row_columns::text(row, 0);
  auto project = row_columns::text(row, 1);
  auto goal = row_columns::optional_text(row, 2);
  auto title = row_columns::text(row, 3);
  auto lifecycle = row_columns::text(row, 4);
  auto engine = row_columns::optional_text(row, 5);
  auto imported = row_columns::flag(row, 6);
  auto created = row_columns::int64(row, 7);
  auto updated = row_columns::int64(row, 8);
  auto subject = row_columns::optional_text(row, 9);
  if (!id) return fail(id.error());
  if (!project) return fail(project.error());
  if (!goal) return fail(goal.error());
  if (!title) return fail(title.error());
  if (!lifecycle) return fail(lifecycle.error());
  if (!engine) return fail(engine.error());
  if (!imported) return fail(imported.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  if (!subject) return fail(subject.error());
  return AgentThread{
      std::move(*id),     std::move(*project), std::move(*goal), std::move(*title), std::move(*lifecycle),
      std::move(*engine), *imported,           *created,         *updated,          std::move(*subject)};
}

StoreResult<std::optional<AgentRun>> read_agent_run(Connection& conn, std::string_view run_id) {
  return query_one_run(conn, kRunByIdSql, run_id);
}

StoreResult<AgentRun> start_agent_run_transaction(Connection& conn, const AgentRun& run, const AgentMessage& message) {
  return run_in_write_frame(conn, [&](Connection& c) { return start_run_in_transaction(c, run, message); });
}

StoreStatus upsert_agent_run(Connection& conn, const AgentRun& r) {
  auto thread = conn.cached("SELECT thread_id FROM agent_message WHERE id=?1");
  if (!thread) return fail(thread.error());
  if (auto b = thread->bind_all(r.trigger_message_id); !b) return b;
  auto row = thread->step();
  if (!row) return fail(row.error());
  // A run whose trigger is missing or sits on another thread would tie the
  // run to a conversation it does not belong to.
  if (!*row || thread->column_text(0) != r.thread_id) return fail(StoreErrorKind::invalid_selection);
  (void)thread->reset();
  return conn.execute(
      "INSERT INTO "
      "agent_run(id,thread_id,trigger_message_id,engine,mode,recipe,state,step_count,max_steps,"
      "max_seconds,execution_run_id,ref_table_json,receipt_json,failure_code,"
      "waiting_until,started_at,finished_at,"
      "state_json) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18) "
      "ON CONFLICT(id) DO UPDATE SET "
      "engine=excluded.engine,mode=excluded.mode,recipe=excluded.recipe,"
      "state=excluded.state,step_count=excluded.step_count,max_steps=excluded."
      "max_steps,"
      "max_seconds=excluded.max_seconds,execution_run_id=excluded.execution_run_id,"
      "ref_table_json=excluded.ref_table_json,receipt_json=excluded.receipt_json,"
      "failure_code=excluded.failure_code,waiting_until=excluded.waiting_until,"
      "finished_at=excluded.finished_at,"
      "state_json=excluded.state_json",
      r.id, r.thread_id, r.trigger_message_id, r.engine, r.mode, r.recipe, r.state, r.step_count, r.max_steps,
      r.max_seconds, r.execution_run_id, r.ref_table_json, r.receipt_json, r.failure_code, r.waiting_until,
      r.started_at, r.finished_at, r.state_json);
}

StoreStatus upsert_agent_run_step(Connection& conn, const AgentRunStepRow& s) {
  return conn.execute(
      "INSERT INTO "
      "agent_run_step(id,run_id,ordinal,tool_id,state,where_executed,summary_json,failure_code,"
      "task_run_id,started_at,finished_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11) "
      "ON CONFLICT(id) DO UPDATE SET "
      "state=excluded.state,summary_json=excluded.summary_json,"
      "failure_code=excluded.failure_code,task_run_id=excluded."
      "task_run_id,finished_at=excluded.finished_at "
      "WHERE agent_run_step.run_id=excluded.run_id AND "
      "agent_run_step.ordinal=excluded.ordinal "
      "AND agent_run_step.tool_id=excluded.tool_id AND "
      "agent_run_step.where_executed=excluded.where_executed "
      "AND agent_run_step.started_at=excluded.started_at",
      s.id, s.run_id, static_cast<std::int64_t>(s.ordinal), s.tool_id, agent_step_state_text(s.state),
      where_executed_text(s.where_executed), s.summary_json, s.failure_code, s.task_run_id, s.started_at,
      s.finished_at);
}

StoreResult<AgentMessage> append_agent_message(Connection& conn, std::string_view new_id, std::int64_t created_at,
                                               const AgentMessage& message) {
  if (message.run_id) {
    auto exists = conn.query_bool("SELECT EXISTS(SELECT 1 FROM agent_run WHERE id=?1 AND thread_id=?2)",
                                  *message.run_id, message.thread_id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(StoreErrorKind::invalid_selection);
  }
  auto ordinal =
      conn.query_int64("SELECT COALESCE(MAX(ordinal)+1,0) FROM agent_message WHERE thread_id=?1", message.thread_id);
  if (!ordinal) return fail(ordinal.error());
  AgentMessage stored = message;
  stored.id = std::string(new_id);
  stored.ordinal = *ordinal;
  stored.created_at = created_at;
  if (auto s = conn.execute("INSERT INTO "
                            "agent_message(id,thread_id,ordinal,role,kind,body_json,run_id,created_at) "
                            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
                            stored.id, stored.thread_id, stored.ordinal, stored.role, stored.kind, stored.body_json,
                            stored.run_id, stored.created_at);
      !s)
    return fail(s.error());
  if (auto s = conn.execute("UPDATE agent_thread SET updated_at=MAX(updated_at,?2) WHERE id=?1", stored.thread_id,
                            created_at);
      !s)
    return fail(s.error());
  return stored;
}

StoreResult<std::uint64_t> trim_queued_messages(Connection& conn, std::optional<std::string_view> run_id,
                                                std::uint32_t limit) {
  if (!run_id || limit == 0) return std::uint64_t{0};
  if (auto s = conn.execute("DELETE FROM agent_message WHERE id IN (SELECT id FROM "
                            "agent_message WHERE run_id=?1 AND kind='queued' "
                            "ORDER BY ordinal DESC LIMIT -1 OFFSET ?2)",
                            *run_id, static_cast<std::int64_t>(limit));
      !s)
    return fail(s.error());
  return static_cast<std::uint64_t>(conn.changes());
}

StoreResult<std::optional<AgentRun>> start_rebuild_run_transaction(Connection& conn, const AgentRun& run,
                                                                   std::string_view rebuild_key,
                                                                   const AgentMessage& trigger) {
  return run_in_write_frame(conn, [&](Connection& c) -> StoreResult<std::optional<AgentRun>> {
    auto stmt = c.cached(
        "SELECT r.id FROM (SELECT id,role,kind,body_json "
        "FROM agent_message WHERE thread_id=?1 "
        "ORDER BY ordinal DESC LIMIT 200) m JOIN "
        "agent_run r ON r.trigger_message_id=m.id "
        "WHERE m.role='system' AND m.kind='event' AND "
        "json_valid(m.body_json) "
        "AND json_type(m.body_json,'$.rebuildKey')='text' "
        "AND json_extract(m.body_json,'$.rebuildKey')=?2 "
        "ORDER BY r.started_at DESC, r.id LIMIT 1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(run.thread_id, rebuild_key); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      const std::string existing = stmt->column_text_or_empty(0);
      (void)stmt->reset();
      auto found = read_agent_run(c, existing);
      if (!found) return fail(found.error());
      if (*found) return found;
    }
    auto started = start_run_in_transaction(c, run, trigger);
    if (!started) return fail(started.error());
    return std::optional<AgentRun>(std::move(*started));
  });
}

}  // namespace velk::graph
