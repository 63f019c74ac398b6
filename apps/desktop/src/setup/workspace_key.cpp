#include "apps/desktop/src/setup/workspace_key.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "native/src/utf8_text.h"
#include "velk-graph/src/keychain/workspace_keychain.h"

namespace velk::desktop {
namespace {

using graph::StoreError;
using graph::StoreErrorKind;

// Absent and empty files make a new key; any other metadata failure is the
// machine's and must not lead to a second key for an existing workspace.
enum class DatabaseState { absent_or_empty, has_content, unreadable };

DatabaseState database_state(const std::filesystem::path& database, int& error_number) {
  struct stat info {};
  if (::stat(database.c_str(), &info) != 0) {
    error_number = errno;
    return error_number == ENOENT ? DatabaseState::absent_or_empty : DatabaseState::unreadable;
  }
  return info.st_size > 0 ? DatabaseState::has_content : DatabaseState::absent_or_empty;
}

}  // namespace

std::string workspace_key_service(std::string_view bundle_identifier) {
  return native::keychain_service(bundle_identifier, native::kWorkspaceServiceSuffix);
}

OpenFailure OpenFailure::from_keychain(native::KeychainErrorKind kind) {
  return OpenFailure{StoreError::make(StoreErrorKind::database_key_error), kind};
}

bool is_environment_failure(const OpenFailure& failure) {
  if (failure.keychain) return *failure.keychain != native::KeychainErrorKind::keychain_corrupt;
  return graph::is_environment_failure(failure.error);
}

OpenFailureCodes open_failure_codes(const OpenFailure& failure) {
  const bool key_kind = failure.error.kind == StoreErrorKind::database_key_error;
  OpenFailureCodes codes{key_kind ? "database_key_error" : "workspace_open_error",
                         key_kind ? "startup.database_key_error.message" : "startup.workspace_open_error.message",
                         "workspace_open_failed"};
  if (failure.keychain == native::KeychainErrorKind::entitlement_missing) {
    codes.code = "keychain_entitlement_missing";
  } else if (is_environment_failure(failure)) {
    codes.code = "workspace_open_environment_failed";
  } else {
    switch (failure.error.kind) {
      case StoreErrorKind::database_key_error: codes.code = "workspace_open_key_failed"; break;
      case StoreErrorKind::schema_error: codes.code = "workspace_open_schema_failed"; break;
      case StoreErrorKind::workspace_migration_failed: codes.code = "workspace_open_migration_failed"; break;
      case StoreErrorKind::workspace_schema_mismatch: codes.code = "workspace_open_schema_mismatch"; break;
      default: break;
    }
  }
  return codes;
}

graph::SecretString new_workspace_key_text() {
  auto text = graph::new_workspace_key_text();
  return text ? graph::SecretString(std::move(*text)) : graph::SecretString();
}

std::expected<std::shared_ptr<graph::KeyRecord>, OpenFailure> read_workspace_key(native::SecretStore& keychain,
                                                                                   std::string_view service) {
  std::shared_ptr<graph::KeyRecord> record;
  const auto found = keychain.get_secret(service, kWorkspaceKeyAccount);
  if (!found) return std::unexpected(OpenFailure::from_keychain(found.error()));
  if (*found) {
    const std::string_view secret = (*found)->view();
    if (!native::is_valid_utf8(secret)) {
      return std::unexpected(OpenFailure::from_keychain(native::KeychainErrorKind::keychain_corrupt));
    }
    if (secret.size() >= kMinimumWorkspaceKeyBytes) {
      record = std::make_shared<graph::KeyRecord>(graph::SecretString(std::string(secret)));
    }
  }
  if (*found && !record) return std::unexpected(OpenFailure::from_store(StoreError::make(StoreErrorKind::database_key_error)));
  return record;
}

std::expected<std::shared_ptr<graph::KeyRecord>, OpenFailure> read_or_make_workspace_key(
    native::SecretStore& keychain, std::string_view service, const std::filesystem::path& database) {
  auto stored = read_workspace_key(keychain, service);
  if (!stored || *stored) return stored;
  int error_number = 0;
  switch (database_state(database, error_number)) {
    case DatabaseState::has_content:
      return std::unexpected(OpenFailure::from_store(StoreError::make(StoreErrorKind::database_key_error)));
    case DatabaseState::unreadable:
      return std::unexpected(OpenFailure::from_store(StoreError::io(error_number, "workspace database metadata")));
    case DatabaseState::absent_or_empty:
      break;
  }
  graph::SecretString text = new_workspace_key_text();
  if (text.empty()) return std::unexpected(OpenFailure::from_store(StoreError::make(StoreErrorKind::io_error)));
  if (auto written = keychain.set_secret(service, kWorkspaceKeyAccount, text.view()); !written) {
    text.wipe();
    return std::unexpected(OpenFailure::from_keychain(written.error()));
  }
  return std::make_shared<graph::KeyRecord>(std::move(text));
}

}  // namespace velk::desktop
