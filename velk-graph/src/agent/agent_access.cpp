#include "velk-graph/src/agent/agent_access.h"

#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

std::unexpected<std::string> code_of(const StoreError& error) { return std::unexpected(std::string(error.code())); }

}  // namespace

StoreResult<AgentState> read_agent_state(Connection& conn) {
  auto row = conn.query_row(
      "SELECT epoch,policy_revision,knowledge_categories "
      "FROM workspace_agent_state WHERE id='default'");
  if (!row) return fail(row.error());
  auto epoch = row_columns::text(*row, 0);
  if (!epoch) return fail(epoch.error());
  auto policy = row_columns::int64(*row, 1);
  if (!policy) return fail(policy.error());
  auto categories = row_columns::int64(*row, 2);
  if (!categories) return fail(categories.error());
  return AgentState{std::move(*epoch), *policy, *categories};
}

StoreResult<std::int64_t> store_knowledge_categories(Connection& c, bool granted, std::uint32_t category) {
  if (category >= kKnowledgeCategoryCount) return fail(StoreErrorKind::invalid_selection);
  auto state = read_agent_state(c);
  if (!state) return fail(state.error());
  const std::int64_t bit = std::int64_t{1} << category;
  const std::int64_t categories = granted ? (state->knowledge_categories | bit) : (state->knowledge_categories & ~bit);
  if (auto s = c.execute("UPDATE workspace_agent_state SET "
                         "knowledge_categories=?1 WHERE id='default'",
                         categories);
      !s)
    return fail(s.error());
  return categories;
}

StoreResult<std::int64_t> write_knowledge_categories(Connection& conn, bool granted, std::uint32_t category) {
  return run_in_write_frame(conn, [&](Connection& c) { return store_knowledge_categories(c, granted, category); });
}

AgentAccessResult set_knowledge_grant(const Store& store, std::uint32_t category, bool allowed,
                                      std::string_view expected_revision) {
  if (category >= kKnowledgeCategoryCount) return std::unexpected(std::string("invalid_request"));
  if (allowed) {
    auto conn = store.connection();
    if (!conn) return code_of(conn.error());
    auto state = read_agent_state(**conn);
    if (!state) return code_of(state.error());
    if (state->epoch != expected_revision) return std::unexpected(std::string("stale_cursor"));
  }
  // One use of the write helper: it takes the writer by the store's wait
  // mode (in deadline mode lock and engine waits stay within the write
  // time-out) and wraps the body in one immediate transaction; the state is
  // read again inside it.
  auto written = store_write(store, WriteOptions{},
                             [&](Connection& conn) { return store_knowledge_categories(conn, allowed, category); });
  if (!written) return code_of(written.error());
  return {};
}

}  // namespace velk::graph
