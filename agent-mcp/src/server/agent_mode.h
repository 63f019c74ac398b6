#pragma once
// The agent-server mode of the executable: locates the workspace through the
// one directory function, warns about a workspace dated in the future, and
// runs one session on the standard streams. No display library is touched.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "agent-mcp/src/tool_error.h"
#include "native/src/process_directories.h"
#include "native/src/process_environment.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/store.h"

namespace velk::agent {

// Where the workspace key comes from: the key text, or a closed error code
// (for example "keychain_unavailable" or "key_not_found"). The product plugs
// the system keychain in here; tests use a fake.
using WorkspaceKeySource =
    std::function<std::expected<graph::SecretString, std::string>(const std::filesystem::path& workspace)>;

// A source for builds without a keychain: always "keychain_unavailable".
WorkspaceKeySource unavailable_workspace_key_source();

// The workspace key of this build's bundle from the system keychain; a
// failure answers the store error's code text. It never makes a key: only the
// desktop's set-up does.
WorkspaceKeySource keychain_workspace_key_source(std::string bundle_id);

// The session's read-only way to the workspace: opened only when the file
// exists as a non-empty regular file and the key can be read; the key is
// read once and kept for the process.
class WorkspaceAccess {
 public:
  WorkspaceAccess(std::filesystem::path workspace, WorkspaceKeySource key_source)
      : workspace_(std::move(workspace)), key_source_(std::move(key_source)) {}
  const std::filesystem::path& workspace() const { return workspace_; }
  std::filesystem::path read_log_path() const { return workspace_.parent_path() / "mcp-read-log.jsonl"; }
  std::filesystem::path outbox_path() const { return workspace_.parent_path() / "agent-outbox.db"; }

  // "workspace_unavailable" when the file or the key is missing; otherwise
  // the opening's own error kind text.
  std::expected<graph::Store, std::string> open_read_only();

 private:
  std::filesystem::path workspace_;
  WorkspaceKeySource key_source_;
  std::mutex mutex_;
  std::shared_ptr<graph::KeyRecord> key_;
};

// The session's store, opened once on first use and kept; a failed opening
// is tried again on the next call. A missing workspace or key is
// "workspace_unavailable"; any other failure the tool error of its kind.
std::function<std::expected<graph::Store, ToolError>()> cached_workspace_store(std::shared_ptr<WorkspaceAccess> access);

// The workspace file of a data directory.
std::filesystem::path workspace_database_path(const std::filesystem::path& data_dir);

// Writes "velk: workspace_clock_future_file" once when the workspace file, or
// else its write-ahead log, is modified more than 300 s after `now`.
bool warn_future_workspace_clock(const std::filesystem::path& workspace, std::chrono::system_clock::time_point now,
                                 std::ostream& errors);

struct AgentModeInputs {
  std::string bundle_id;
  native::ProcessEnvironment env;
  native::UserHomeLookup user_home = native::user_database_home;
  WorkspaceKeySource key_source = unavailable_workspace_key_source();
  std::ostream* errors = nullptr;  // standard error when null
  int input_fd = 0;
  int output_fd = 1;
  bool guard_stdout = true;
};

// The mode's exit status: 0 after a normal session, 1 otherwise, with the
// reason as one "velk: <code>" line on the error stream.
int run_agent_server_mode(const AgentModeInputs& inputs);

}  // namespace velk::agent
