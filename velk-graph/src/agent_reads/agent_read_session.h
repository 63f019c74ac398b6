#pragma once
// The read every agent-caused query runs in: one read-only connection with
// one deferred read transaction taken at once, bounded by a deadline and the
// callers' cancellation tokens, refused when the workspace file was
// replaced while it opened or its schema is not the one the store was
// pinned to. Nothing can be written through it and it always ends with a
// rollback.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// The longest time an agent read may be given.
inline constexpr std::chrono::seconds kAgentReadLimitMax{30};
// The busy wait of a session never exceeds this; readers rely on the deadline.
inline constexpr std::chrono::milliseconds kAgentReadBusyMax{250};

// 64 lowercase hex digits of BLAKE3 over "<device>:<inode>" of the file;
// "io_error" when it cannot be examined, "invalid_selection" when it is not
// a regular file.
StoreResult<std::string> workspace_file_identity(const std::filesystem::path& path);

class AgentReadSession {
 public:
  ~AgentReadSession();
  AgentReadSession(const AgentReadSession&) = delete;
  AgentReadSession& operator=(const AgentReadSession&) = delete;

  Connection& connection() const { return *connection_; }
  std::string_view file_identity() const { return file_identity_; }
  const QueryContext& limits() const { return limits_; }

 private:
  friend struct AgentReadOpening;
  AgentReadSession() = default;

  std::optional<StoreUse> use_;
  std::unique_ptr<Connection> owned_;
  Connection* connection_ = nullptr;
  // A borrowed connection gets its own settings back on close.
  std::optional<std::int64_t> restore_busy_ms_;
  bool restore_query_only_ = false;
  bool handler_installed_ = false;
  std::string file_identity_;
  QueryContext limits_;
};

// Opens a session on a fresh connection of `store` (taking one use of it),
// for callers that hold no connection. `limits.cancellation_tokens` are the
// call's and its parents' tokens; `time_limit` must lie in (0, 30 s].
StoreResult<std::unique_ptr<AgentReadSession>> open_agent_read_session(
    const Store& store, const std::vector<std::shared_ptr<const std::atomic<bool>>>& tokens,
    std::chrono::nanoseconds time_limit);

// The same on the read-only connection an agent server session already
// holds; the connection must be outside any transaction and is given back
// with its settings restored when the session is dropped.
StoreResult<std::unique_ptr<AgentReadSession>> open_agent_read_session_on(
    const Store& store, Connection& held, const std::vector<std::shared_ptr<const std::atomic<bool>>>& tokens,
    std::chrono::nanoseconds time_limit);

// A copy of `store` pinned to the current schema version: sessions opened on
// it refuse a file of another version ("workspace_schema_obsolete", the
// "newer" detail when the file is newer).
StoreResult<Store> pin_store_for_agent_reads(const Store& store);

}  // namespace velk::graph
