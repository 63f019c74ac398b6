#include "velk-graph/src/keychain/startup_workspace.h"

namespace velk::graph {
namespace {

StartupWorkspaceAttempt ended(StartupOpenOutcome outcome, StoreError error) {
  StartupWorkspaceAttempt attempt;
  attempt.outcome = outcome;
  attempt.error = std::move(error);
  return attempt;
}

StartupWorkspaceAttempt settle(StoreResult<Store> result) {
  if (result) {
    StartupWorkspaceAttempt attempt;
    attempt.outcome = StartupOpenOutcome::opened;
    attempt.store = std::move(*result);
    return attempt;
  }
  const bool environment = is_environment_failure(result.error());
  return ended(environment ? StartupOpenOutcome::environment : StartupOpenOutcome::failed, std::move(result.error()));
}

}  // namespace

StartupWorkspaceAttempt open_workspace_at_startup(const KeychainSetting& setting,
                                                  const std::filesystem::path& database,
                                                  const StartupOpeners& openers,
                                                  const std::function<void(std::string_view)>& record_detail) {
  auto store = open_keychain_store_for_workspace(setting, database);
  const std::string service = setting.workspace_service();

  // Files with data but no key: opening would only make things worse. A
  // failing read is left to the key read below, which reports it.
  if (workspace_has_content(database)) {
    auto found = store->get_secret(service, native::kDefaultWorkspaceAccount);
    if (found && !found->has_value()) {
      return ended(StartupOpenOutcome::key_lost, StoreError::make(StoreErrorKind::database_key_error));
    }
  }

  auto opened = [&]() -> StoreResult<Store> {
    auto secret = read_or_create_workspace_secret(*store, service, database);
    if (!secret) return fail(std::move(secret.error()));
    return openers.open(database, std::move(*secret));
  }();
  if (opened) return settle(std::move(opened));
  if (opened.error().kind == StoreErrorKind::workspace_schema_obsolete) {
    return settle(open_workspace_with_keychain_secret(setting, database, openers.plain));
  }

  const WorkspaceOpenErrorText described = describe_workspace_open_error(opened.error());
  if (record_detail) record_detail(described.detail_code);
  if (is_environment_failure(opened.error())) {
    auto attempt = ended(StartupOpenOutcome::environment, std::move(opened.error()));
    attempt.described = described;
    return attempt;
  }
  auto attempt = settle(open_workspace_with_keychain_secret(setting, database, openers.recovery));
  attempt.described = described;
  attempt.show_error_dialog = attempt.outcome == StartupOpenOutcome::failed;
  return attempt;
}

}  // namespace velk::graph
