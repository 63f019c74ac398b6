#include "agent-mcp/src/server/agent_mode.h"

#include "velk-graph/src/keychain/workspace_keychain.h"

#include <sys/stat.h>

#include <csignal>
#include <iostream>

#include "agent-mcp/src/people/people_tool_routes.h"
#include "agent-mcp/src/server/mcp_session.h"
#include "velk-graph/src/workspace/workspace_open.h"

namespace velk::agent {

WorkspaceKeySource unavailable_workspace_key_source() {
  return [](const std::filesystem::path&) -> std::expected<graph::SecretString, std::string> {
    return std::unexpected(std::string("keychain_unavailable"));
  };
}

WorkspaceKeySource keychain_workspace_key_source(std::string bundle_id) {
  return [setting = graph::platform_keychain_setting(std::move(bundle_id))](
             const std::filesystem::path& workspace) -> std::expected<graph::SecretString, std::string> {
    auto store = graph::open_keychain_store_for_workspace(setting, workspace);
    if (!store) return std::unexpected(std::string("keychain_unavailable"));
    auto secret = graph::load_default_workspace_secret(*store, setting.workspace_service());
    if (!secret) return std::unexpected(std::string(secret.error().code()));
    return (*secret)->key_text;
  };
}

std::expected<graph::Store, std::string> WorkspaceAccess::open_read_only() {
  struct stat info {};
  if (::stat(workspace_.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
    return std::unexpected(std::string("workspace_unavailable"));
  std::shared_ptr<graph::KeyRecord> key;
  {
    std::lock_guard lock(mutex_);
    if (!key_) {
      auto text = key_source_ ? key_source_(workspace_)
                              : std::expected<graph::SecretString, std::string>(std::unexpected(std::string()));
      if (!text || text->empty()) return std::unexpected(std::string("workspace_unavailable"));
      key_ = std::make_shared<graph::KeyRecord>(std::move(*text));
    }
    key = key_;
  }
  auto store = graph::open_existing_store_handle(workspace_, key, 1);
  if (!store) return std::unexpected(std::string(store.error().code()));
  return std::move(*store);
}

std::function<std::expected<graph::Store, ToolError>()> cached_workspace_store(std::shared_ptr<WorkspaceAccess> access) {
  struct Cache {
    std::mutex mutex;
    std::optional<graph::Store> store;
  };
  auto cache = std::make_shared<Cache>();
  return [access = std::move(access), cache]() -> std::expected<graph::Store, ToolError> {
    std::lock_guard lock(cache->mutex);
    if (!cache->store) {
      auto opened = access->open_read_only();
      if (!opened) {
        const auto kind = graph::kind_from_code_text(opened.error());
        if (opened.error() == "workspace_unavailable" || !kind) {
          return std::unexpected(
              new_tool_error(tool_code::workspace_unavailable, "The VELK workspace is not available on this device."));
        }
        return std::unexpected(query_error_to_tool_error(graph::StoreError::make(*kind)));
      }
      cache->store = std::move(*opened);
    }
    return *cache->store;
  };
}

std::filesystem::path workspace_database_path(const std::filesystem::path& data_dir) {
  return data_dir / "workspace.db";
}

bool warn_future_workspace_clock(const std::filesystem::path& workspace, std::chrono::system_clock::time_point now,
                                 std::ostream& errors) {
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() + 300;
  std::filesystem::path wal = workspace;
  wal += "-wal";
  for (const auto& file : {workspace, wal}) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) continue;
    if (info.st_mtim.tv_sec > limit) {
      errors << "velk: workspace_clock_future_file\n";
      return true;
    }
  }
  return false;
}

int run_agent_server_mode(const AgentModeInputs& inputs) {
  std::ostream& errors = inputs.errors ? *inputs.errors : std::cerr;
  // A closed output is a write error that ends the transport, not a kill.
  std::signal(SIGPIPE, SIG_IGN);

  const auto dirs = native::resolve_process_directories(inputs.env, inputs.bundle_id, inputs.user_home);
  if (!dirs || !dirs->data_dir.is_absolute()) {
    errors << "velk: workspace_path_unavailable\n";
    return 1;
  }
  const auto workspace = workspace_database_path(dirs->data_dir);
  auto access = std::make_shared<WorkspaceAccess>(workspace, inputs.key_source);
  (void)warn_future_workspace_clock(workspace, std::chrono::system_clock::now(), errors);

  SessionInputs session;
  session.env = &inputs.env;
  session.errors = &errors;
  session.observer = [access] { return probe_workspace_file(access->workspace()); };
  session.usage_log = std::make_shared<UsageLogState>(dirs->logs_dir);
  session.input_fd = inputs.input_fd;
  session.output_fd = inputs.output_fd;
  session.guard_stdout = inputs.guard_stdout;
  session.add_query_routes = [access](ToolCatalogue& catalogue, AgentQueryQueue& queue, asio::thread_pool& blocking) {
    people::PeopleToolDeps deps;
    deps.store = cached_workspace_store(access);
    people::add_people_tool_routes(catalogue, std::move(deps), queue, blocking);
  };
  if (!serve_mcp_session(session)) {
    errors << "velk: mcp_session_error\n";
    return 1;
  }
  return 0;
}

}  // namespace velk::agent
