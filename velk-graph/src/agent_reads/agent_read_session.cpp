#include "velk-graph/src/agent_reads/agent_read_session.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include "velk-graph/src/storage/blake3_helper.h"
#include "velk-graph/src/storage/migration/schema_runner.h"

namespace velk::graph {

// The steps of an opening, with access to the session's parts.
struct AgentReadOpening {
  static int progress(void* context) {
    const auto* session = static_cast<const AgentReadSession*>(context);
    return check_query_deadline(session->limits_) ? 0 : 1;
  }

  static StoreResult<std::unique_ptr<AgentReadSession>> open(const Store& store, Connection* held,
                                                             const std::vector<std::shared_ptr<const std::atomic<bool>>>& tokens,
                                                             std::chrono::nanoseconds time_limit) {
    if (time_limit <= std::chrono::nanoseconds::zero() || time_limit > kAgentReadLimitMax) {
      return fail(StoreErrorKind::invalid_selection);
    }
    std::unique_ptr<AgentReadSession> session(new AgentReadSession());
    session->limits_.cancellation_tokens = tokens;
    if (auto live = check_query_deadline(session->limits_); !live) return fail(live.error());
    session->limits_.deadline = std::chrono::steady_clock::now() + time_limit;
    auto first = workspace_file_identity(store.path());
    if (!first) return fail(first.error());
    if (held) {
      session->connection_ = held;
    } else {
      auto use = store.pool().acquire_use();
      if (!use) return fail(use.error());
      session->use_.emplace(std::move(*use));
      auto opened = store.open_connection();
      if (!opened) return fail(opened.error());
      session->owned_ = std::make_unique<Connection>(std::move(*opened));
      session->connection_ = session->owned_.get();
    }
    Connection& connection = *session->connection_;
    if (held) {
      auto busy = connection.query_int64("PRAGMA busy_timeout");
      if (!busy) return fail(busy.error());
      auto query_only = connection.query_int64("PRAGMA query_only");
      if (!query_only) return fail(query_only.error());
      session->restore_busy_ms_ = *busy;
      session->restore_query_only_ = *query_only != 0;
    }
    const auto busy_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<std::chrono::nanoseconds>(time_limit, kAgentReadBusyMax));
    if (auto s = connection.set_busy_timeout_ms(static_cast<int>(busy_ms.count())); !s) return fail(s.error());
    if (auto s = connection.exec("PRAGMA query_only=1"); !s) return fail(s.error());
    sqlite3_progress_handler(connection.handle(), 1000, &progress, session.get());
    session->handler_installed_ = true;
    if (auto s = connection.exec("BEGIN DEFERRED"); !s) return fail(s.error());
    // A deferred transaction takes its snapshot at the first read: read now.
    if (auto s = connection.query_int64("SELECT count(*) FROM sqlite_schema"); !s) return fail(s.error());
    auto second = workspace_file_identity(store.path());
    if (!second) return fail(second.error());
    if (*second != *first) return fail(StoreErrorKind::busy);
    if (const auto pinned = store.expected_version()) {
      auto version = connection.query_int64("PRAGMA user_version");
      if (!version) return fail(version.error());
      if (*version > *pinned) return fail(workspace_newer_than_build());
      if (*version < *pinned) return fail(StoreErrorKind::workspace_schema_obsolete);
    }
    session->file_identity_ = std::move(*first);
    if (auto live = check_query_deadline(session->limits_); !live) return fail(live.error());
    return session;
  }
};

StoreResult<std::string> workspace_file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(StoreError::io(errno, "stat workspace file"));
  if (!S_ISREG(info.st_mode)) return fail(StoreErrorKind::invalid_selection);
  const std::string text = std::to_string(static_cast<std::int64_t>(static_cast<std::int32_t>(info.st_dev))) + ":" +
                           std::to_string(static_cast<std::uint64_t>(info.st_ino));
  return blake3_out_hex(blake3_hash(text));
}

AgentReadSession::~AgentReadSession() {
  if (!connection_) return;
  if (handler_installed_) sqlite3_progress_handler(connection_->handle(), 0, nullptr, nullptr);
  if (!connection_->autocommit()) (void)connection_->exec("ROLLBACK");
  if (restore_busy_ms_) {
    (void)connection_->exec(restore_query_only_ ? "PRAGMA query_only=1" : "PRAGMA query_only=0");
    (void)connection_->set_busy_timeout_ms(static_cast<int>(*restore_busy_ms_));
  }
}

StoreResult<std::unique_ptr<AgentReadSession>> open_agent_read_session(
    const Store& store, const std::vector<std::shared_ptr<const std::atomic<bool>>>& tokens,
    std::chrono::nanoseconds time_limit) {
  return AgentReadOpening::open(store, nullptr, tokens, time_limit);
}

StoreResult<std::unique_ptr<AgentReadSession>> open_agent_read_session_on(
    const Store& store, Connection& held, const std::vector<std::shared_ptr<const std::atomic<bool>>>& tokens,
    std::chrono::nanoseconds time_limit) {
  if (!held.autocommit()) return fail(StoreErrorKind::invalid_selection);
  return AgentReadOpening::open(store, &held, tokens, time_limit);
}

StoreResult<Store> pin_store_for_agent_reads(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto version = (*connection)->query_int64("PRAGMA user_version");
  if (!version) return fail(version.error());
  if (*version > kCurrentSchemaVersion) return fail(workspace_newer_than_build());
  if (*version < kCurrentSchemaVersion) return fail(StoreErrorKind::workspace_schema_obsolete);
  return store.with_expected_version(kCurrentSchemaVersion);
}

}  // namespace velk::graph
