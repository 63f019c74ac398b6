#pragma once
// The start-up's attempt to open the workspace with its keychain key: a key
// lost beside existing data stops before any open; an environmental failure
// ends the attempt without a dialog; any other failure is retried once
// through the recovery opener, and only a failing retry asks for the error
// dialog. The start-up's own states and dialog live with the window shell.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "velk-graph/src/keychain/workspace_keychain.h"

namespace velk::graph {

struct StartupOpeners {
  WorkspaceOpener open;      // the normal open (creating or upgrading)
  WorkspaceOpener plain;     // decides a workspace too old to open normally
  WorkspaceOpener recovery;  // the one retry after a failed open
};

enum class StartupOpenOutcome : std::uint8_t {
  opened,
  key_lost,     // data on disk, no key in the keychain: nothing was opened
  environment,  // the machine failed (keychain, disk, locks): no dialog
  failed,       // the workspace could not be opened
};

struct StartupWorkspaceAttempt {
  StartupOpenOutcome outcome = StartupOpenOutcome::failed;
  std::optional<Store> store;
  std::optional<StoreError> error;
  // The description of the first failure (its detail code was recorded).
  std::optional<WorkspaceOpenErrorText> described;
  bool show_error_dialog = false;
};

// `record_detail` receives each detail code for the "startup" diagnostics
// category (level error).
StartupWorkspaceAttempt open_workspace_at_startup(const KeychainSetting& setting,
                                                  const std::filesystem::path& database,
                                                  const StartupOpeners& openers,
                                                  const std::function<void(std::string_view)>& record_detail);

}  // namespace velk::graph
