#include "velk-graph/src/keychain/workspace_keychain.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <iostream>

#include "native/src/keychain/platform_keychain.h"
#include "native/src/utf8_text.h"
#include "velk-graph/src/storage/keychain_error.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/src/storage/uuid.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;
using native::KeychainErrorKind;

StoreError key_error() { return StoreError::make(StoreErrorKind::database_key_error); }

// The secret as the keychain gave it, turned into a workspace key: not
// UTF-8 means a corrupt item.
StoreResult<WorkspaceSecret> secret_from_bytes(native::SecretBytes bytes) {
  if (!native::is_valid_utf8(bytes.view())) {
    bytes.wipe();
    return fail(keychain_store_error(StoreErrorKind::database_key_error, KeychainErrorKind::keychain_corrupt));
  }
  return wrap_workspace_secret(std::move(bytes).release());
}

}  // namespace

StoreResult<WorkspaceSecret> wrap_workspace_secret(std::string&& text) {
  if (text.size() < kMinWorkspaceSecretBytes) {
    native::wipe_string(text);
    return fail(key_error());
  }
  auto record = std::make_shared<KeyRecord>(SecretString());
  record->key_text = SecretString(std::move(text));
  return record;
}

StoreResult<Connection> verify_workspace_key(const fs::path& database, const WorkspaceSecret& secret) {
  if (!secret) return fail(key_error());
  return open_keyed_file(database, *secret, /*read_only=*/true);
}

bool is_environment_failure(const StoreError& error) {
  switch (error.kind) {
    case StoreErrorKind::busy:
    case StoreErrorKind::import_busy:
    case StoreErrorKind::io_error:
    case StoreErrorKind::insufficient_disk_space:
      return true;
    default:
      break;
  }
  if (auto keychain = keychain_error_of(error)) return *keychain != KeychainErrorKind::keychain_corrupt;
  if (error.source && error.source->type == ErrorSource::Type::engine) {
    switch (error.source->primary_code) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
      case SQLITE_NOMEM:
      case SQLITE_PERM:
      case SQLITE_READONLY:
      case SQLITE_IOERR:
      case SQLITE_FULL:
      case SQLITE_CANTOPEN:
        return true;
      default:
        break;
    }
  }
  return false;
}

std::string KeychainSetting::workspace_service() const {
  return native::keychain_service(bundle_id, native::kWorkspaceServiceSuffix);
}

KeychainSetting platform_keychain_setting(std::string bundle_id) {
  return KeychainSetting{std::move(bundle_id), native::open_platform_keychain_backends};
}

WorkspaceSecretValidator::WorkspaceSecretValidator(std::string workspace_service,
                                                   std::optional<fs::path> database)
    : workspace_service_(std::move(workspace_service)), database_(std::move(database)) {}

bool WorkspaceSecretValidator::applies(std::string_view service, std::string_view account) const {
  return service == workspace_service_ && account == native::kDefaultWorkspaceAccount;
}

bool WorkspaceSecretValidator::check(std::string_view, std::string_view, std::string_view secret) const {
  if (!database_) return false;
  struct stat info {};
  // Nothing to verify against (no file, or an empty one): any key is
  // accepted. A file whose metadata cannot be read for another reason may
  // well hold data, so the key is not taken unproven (its legacy copy would
  // be deleted).
  if (::stat(database_->c_str(), &info) != 0) return errno == ENOENT;
  if (info.st_size == 0) return true;
  if (!native::is_valid_utf8(secret)) return false;
  auto wrapped = wrap_workspace_secret(std::string(secret));
  if (!wrapped) return false;
  return verify_workspace_key(*database_, *wrapped).has_value();
}

namespace {

std::shared_ptr<native::SecretStore> build_store(const KeychainSetting& setting, std::optional<fs::path> database) {
  auto validator = std::make_shared<WorkspaceSecretValidator>(setting.workspace_service(), std::move(database));
  return std::make_shared<native::MigratingSecretStore>(
      native::keychain_service(setting.bundle_id, native::kMigrationServiceSuffix), setting.open_backends(),
      std::move(validator));
}

}  // namespace

std::shared_ptr<native::SecretStore> open_keychain_store(const KeychainSetting& setting) {
  return build_store(setting, std::nullopt);
}

std::shared_ptr<native::SecretStore> open_keychain_store_for_workspace(const KeychainSetting& setting,
                                                                       const fs::path& database) {
  return build_store(setting, database);
}

StoreResult<WorkspaceSecret> load_default_workspace_secret(native::SecretStore& store, std::string_view service) {
  auto found = store.get_secret(service, native::kDefaultWorkspaceAccount);
  if (!found) return fail(keychain_store_error(StoreErrorKind::database_key_error, found.error()));
  if (!found->has_value()) return fail(key_error());
  return secret_from_bytes(std::move(**found));
}

native::KeychainMigrationReport run_keychain_migration(const KeychainSetting& setting, const fs::path& data_dir) {
  const WorkspaceSecretValidator validator(setting.workspace_service(), data_dir / "workspace.db");
  auto report = native::run_keychain_migration_pass(setting.open_backends(), setting.bundle_id, validator);
  if (auto line = native::migration_log_line(report)) std::cerr << *line << '\n';
  return report;
}

StoreResult<Store> open_workspace_with_keychain_secret(const KeychainSetting& setting, const fs::path& database,
                                                       const WorkspaceOpener& opener) {
  auto store = open_keychain_store_for_workspace(setting, database);
  auto opened = [&]() -> StoreResult<Store> {
    auto secret = load_default_workspace_secret(*store, setting.workspace_service());
    if (!secret) return fail(std::move(secret.error()));
    return opener(database, std::move(*secret));
  }();
  if (opened || is_environment_failure(opened.error())) return opened;
  return fail(key_error());
}

WorkspaceOpenErrorText describe_workspace_open_error(const StoreError& error) {
  WorkspaceOpenErrorText text{"workspace_open_error", "startup.workspace_open_error.message", "workspace_open_failed"};
  if (error.kind == StoreErrorKind::database_key_error) {
    text.error_key = "database_key_error";
    text.message_key = "startup.database_key_error.message";
  }
  if (keychain_error_of(error) == KeychainErrorKind::entitlement_missing) {
    text.detail_code = "keychain_entitlement_missing";
  } else if (is_environment_failure(error)) {
    text.detail_code = "workspace_open_environment_failed";
  } else {
    switch (error.kind) {
      case StoreErrorKind::database_key_error:
        text.detail_code = "workspace_open_key_failed";
        break;
      case StoreErrorKind::schema_error:
        text.detail_code = "workspace_open_schema_failed";
        break;
      case StoreErrorKind::workspace_migration_failed:
        text.detail_code = "workspace_open_migration_failed";
        break;
      case StoreErrorKind::workspace_schema_mismatch:
        text.detail_code = "workspace_open_schema_mismatch";
        break;
      default:
        break;
    }
  }
  return text;
}

bool workspace_has_content(const fs::path& database) {
  for (const std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    struct stat info {};
    if (::lstat(with_suffix(database, suffix).c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return true;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > 0) return true;
  }
  return false;
}

StoreResult<std::string> new_workspace_key_text() {
  std::string text;
  text.reserve(64);
  for (int i = 0; i < 2; ++i) {
    auto uuid = new_uuid_v4();
    if (!uuid) return fail(std::move(uuid.error()));
    for (const char c : *uuid) {
      if (c != '-') text.push_back(c);
    }
    native::wipe_string(*uuid);
  }
  return text;
}

StoreResult<WorkspaceSecret> read_or_create_workspace_secret(native::SecretStore& store, std::string_view service,
                                                             const fs::path& database) {
  auto found = store.get_secret(service, native::kDefaultWorkspaceAccount);
  if (!found) return fail(keychain_store_error(StoreErrorKind::database_key_error, found.error()));
  if (found->has_value()) return secret_from_bytes(std::move(**found));

  // No key. One is made only where no workspace content could be locked out
  // by it: a missing or empty file without companions holding data.
  if (workspace_has_content(database)) return fail(key_error());
  struct stat info {};
  if (::stat(database.c_str(), &info) != 0 && errno != ENOENT) {
    return fail(StoreError::io(errno, "workspace file metadata"));
  }
  auto text = new_workspace_key_text();
  if (!text) return fail(std::move(text.error()));
  if (auto stored = store.set_secret(service, native::kDefaultWorkspaceAccount, *text); !stored) {
    native::wipe_string(*text);
    return fail(keychain_store_error(StoreErrorKind::database_key_error, stored.error()));
  }
  return wrap_workspace_secret(std::move(*text));
}

}  // namespace velk::graph
