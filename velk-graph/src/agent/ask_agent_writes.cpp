#include "velk-graph/src/agent/ask_agent_writes.h"

#include <openssl/rand.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "velk-graph/src/agent/ask_agent_store.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 3> kLifecycleTexts = {"active", "achieved", "archived"};

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

StoreError closed_value_error() {
  return StoreError::with_detail(StoreErrorKind::database_error, "FromSqlConversionFailure", "closed agent value");
}

// The assistant's foreground writes: the store's deadline mode with the
// owner-facing budget, outside the writer gate.
template <class F>
auto deadline_write(const Store& store, F&& body) {
  WriteOptions options;
  options.deadline_budget = kOwnerWriteBudget;
  return store_write(store.with_writer_wait(WriterWaitMode::deadline), options, std::forward<F>(body));
}

// Shared statements of the two run writes: the freshness check, the caller's
// writes, and the "still wanted" check again before COMMIT.
StoreStatus run_current_write(Connection& conn, const std::optional<RunInputsCheck>& expected_state,
                              const StillCurrent& still_current, const std::function<StoreStatus()>& writes) {
  if (still_current && !still_current()) return fail(StoreErrorKind::invalid_selection);
  if (expected_state && *expected_state) {
    if (auto s = (*expected_state)(conn); !s) return s;
  }
  if (auto s = writes(); !s) return s;
  if (still_current && !still_current()) return fail(StoreErrorKind::invalid_selection);
  return {};
}

}  // namespace

StoreResult<std::vector<AgentThread>> list_agent_threads(const Store& store, const AgentThreadFilter& filter) {
  if (filter.limit < 1 || filter.limit > kMaxAgentThreadPage) return fail(StoreErrorKind::invalid_selection);
  if (filter.title_fragment && scalar_count(*filter.title_fragment) > kMaxTitleFragmentChars)
    return fail(StoreErrorKind::invalid_selection);
  std::optional<std::string> pattern;
  if (filter.title_fragment) pattern = escape_like(*filter.title_fragment);
  std::optional<std::string_view> lifecycle;
  if (filter.lifecycle) lifecycle = kLifecycleTexts[static_cast<std::size_t>(*filter.lifecycle)];
  const auto limit = static_cast<std::int64_t>(filter.limit);

  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  StoreResult<Statement> stmt = fail(StoreErrorKind::internal_error);
  if (filter.project_id) {
    stmt = (*conn)->cached("SELECT " VELK_AGENT_THREAD_COLUMNS
                           " FROM agent_thread WHERE project_id=?1 AND (?2 IS NULL OR "
                           "lifecycle=?2) AND "
                           "(?3 IS NULL OR title LIKE '%' || ?3 || '%' ESCAPE '\\') "
                           "ORDER BY updated_at DESC, id LIMIT ?4");
    if (stmt)
      if (auto b = stmt->bind_all(*filter.project_id, lifecycle, pattern, limit); !b) return fail(b.error());
  } else {
    stmt = (*conn)->cached("SELECT " VELK_AGENT_THREAD_COLUMNS
                           " FROM agent_thread WHERE (?1 IS NULL OR lifecycle=?1) AND "
                           "(?2 IS NULL OR title LIKE '%' || ?2 || '%' ESCAPE '\\') "
                           "ORDER BY updated_at DESC, id LIMIT ?3");
    if (stmt)
      if (auto b = stmt->bind_all(lifecycle, pattern, limit); !b) return fail(b.error());
  }
  if (!stmt) return fail(stmt.error());
  std::vector<AgentThread> threads;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto thread = map_agent_thread_row(*stmt);
    if (!thread) return fail(thread.error());
    threads.push_back(std::move(*thread));
  }
  return threads;
}

StoreResult<AgentRunStepRow> read_agent_run_step_row(const Statement& row) {
  AgentRunStepRow step;
  auto id = row_columns::text(row, 0);
  if (!id) return fail(id.error());
  auto run_id = row_columns::text(row, 1);
  if (!run_id) return fail(run_id.error());
  auto ordinal = row_columns::int64(row, 2);
  if (!ordinal) return fail(ordinal.error());
  if (*ordinal < 0 || *ordinal > std::numeric_limits<std::uint32_t>::max())
    return fail(
        StoreError::with_detail(StoreErrorKind::database_error, "IntegralValueOutOfRange", "ordinal out of range"));
  auto tool = row_columns::text(row, 3);
  if (!tool) return fail(tool.error());
  auto state_text = row_columns::text(row, 4);
  if (!state_text) return fail(state_text.error());
  auto state = parse_agent_step_state(*state_text);
  if (!state) return fail(closed_value_error());
  auto where_text = row_columns::text(row, 5);
  if (!where_text) return fail(where_text.error());
  auto where = parse_where_executed(*where_text);
  if (!where) return fail(closed_value_error());
  auto summary = row_columns::text(row, 6);
  if (!summary) return fail(summary.error());
  auto failure = row_columns::optional_text(row, 7);
  if (!failure) return fail(failure.error());
  auto task_run = row_columns::optional_text(row, 8);
  if (!task_run) return fail(task_run.error());
  auto started = row_columns::int64(row, 9);
  if (!started) return fail(started.error());
  auto finished = row_columns::optional_int64(row, 10);
  if (!finished) return fail(finished.error());
  return AgentRunStepRow{std::move(*id),
                         std::move(*run_id),
                         static_cast<std::uint32_t>(*ordinal),
                         std::move(*tool),
                         *state,
                         *where,
                         std::move(*summary),
                         std::move(*failure),
                         std::move(*task_run),
                         *started,
                         *finished};
}

StoreResult<AgentRun> start_agent_run(const Store& store, const AgentRun& run, const AgentMessage& message) {
  auto guard = lock_store_writer(store);
  if (!guard) return fail(guard.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  return start_agent_run_transaction(**conn, run, message);
}

StoreStatus save_agent_run(const Store& store, const AgentRun& run, const std::optional<RunInputsCheck>& expected_state,
                           const StillCurrent& still_current) {
  if (!validate_agent_run(run)) return fail(StoreErrorKind::invalid_selection);
  return deadline_write(store, [&](Connection& conn) -> StoreStatus {
    return run_current_write(conn, expected_state, still_current, [&] { return upsert_agent_run(conn, run); });
  });
}

StoreStatus record_agent_step(const Store& store, const AgentRunStepRow& step, const AgentRun& run,
                              const std::optional<AgentMessage>& message,
                              const std::optional<RunInputsCheck>& expected_state, const StillCurrent& still_current) {
  if (!validate_agent_run_step(step) || !validate_agent_run(run) || step.run_id != run.id)
    return fail(StoreErrorKind::invalid_selection);
  if (message && (!validate_agent_message(*message) || message->thread_id != run.thread_id))
    return fail(StoreErrorKind::invalid_selection);
  std::optional<std::string> message_id;
  if (message) {
    auto id = new_uuid_v4();
    if (!id) return fail(id.error());
    message_id = std::move(*id);
  }
  return deadline_write(store, [&](Connection& conn) -> StoreStatus {
    return run_current_write(conn, expected_state, still_current, [&]() -> StoreStatus {
      if (auto s = upsert_agent_run_step(conn, step); !s) return s;
      if (auto s = upsert_agent_run(conn, run); !s) return s;
      if (message) {
        if (auto appended = append_agent_message(conn, *message_id, message->created_at, *message); !appended)
          return fail(appended.error());
      }
      return {};
    });
  });
}

StoreResult<std::uint64_t> queue_owner_message(const Store& store, const AgentMessage& message,
                                               std::optional<std::string_view> trim_run_id, std::uint32_t trim_limit) {
  if (!validate_agent_message(message) || message.kind != "queued") return fail(StoreErrorKind::invalid_selection);
  auto id = new_uuid_v4();
  if (!id) return fail(id.error());
  return deadline_write(store, [&](Connection& conn) -> StoreResult<std::uint64_t> {
    if (auto appended = append_agent_message(conn, *id, message.created_at, message); !appended)
      return fail(appended.error());
    return trim_queued_messages(conn, trim_run_id, trim_limit);
  });
}

StoreResult<std::optional<AgentRun>> start_rebuild_run(const Store& store, const AgentMessage& trigger_message,
                                                       const AgentRun& run, std::string_view rebuild_key) {
  const bool trigger_ok = validate_agent_message(trigger_message) && trigger_message.role == "system" &&
                          trigger_message.kind == "event" && !trigger_message.run_id &&
                          trigger_message.thread_id == run.thread_id;
  if (!trigger_ok || !is_identifier_text(rebuild_key)) return std::optional<AgentRun>();
  // The message check already parsed the body as an object.
  const auto body = nlohmann::json::parse(trigger_message.body_json, nullptr, false);
  const auto key = body.find("rebuildKey");
  if (key == body.end() || !key->is_string() || key->get_ref<const std::string&>() != rebuild_key)
    return std::optional<AgentRun>();
  if (!validate_agent_run(run)) return std::optional<AgentRun>();
  auto guard = lock_store_writer(store);
  if (!guard) return fail(guard.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  return start_rebuild_run_transaction(**conn, run, rebuild_key, trigger_message);
}

StoreResult<AgentPermissionFacts> read_agent_permission_facts(Connection& conn, std::string_view thread_id,
                                                              AgentAction action) {
  const std::string_view action_text = agent_action_text(action);
  AgentPermissionFacts facts;
  auto stmt = conn.cached("SELECT rule FROM agent_permission_rule WHERE action=?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(action_text); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (*row) {
    auto rule = parse_agent_permission_rule(stmt->column_text_or_empty(0));
    if (!rule) return fail(StoreErrorKind::invalid_selection);
    facts.rule = *rule;
  }
  (void)stmt->reset();
  auto grant = conn.query_bool(
      "SELECT EXISTS(SELECT 1 FROM agent_thread_grant "
      "WHERE thread_id=?1 AND action=?2)",
      thread_id, action_text);
  if (!grant) return fail(grant.error());
  facts.thread_grant = *grant;
  return facts;
}

}  // namespace velk::graph
