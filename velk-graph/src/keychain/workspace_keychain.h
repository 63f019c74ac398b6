#pragma once
// The workspace key kept in the keychain: reading it, making it on a first
// start, proving a migrated copy against the workspace file, and naming a
// failed workspace open. The key text never reaches an error, a log or a
// diagnostic.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native/src/keychain/keychain_migration.h"
#include "native/src/keychain/secret_store.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// The workspace key: the key record every store of the workspace shares.
// Its text is wiped when the last holder lets it go.
using WorkspaceSecret = std::shared_ptr<KeyRecord>;
inline constexpr std::size_t kMinWorkspaceSecretBytes = 16;

// Takes the text over. Shorter than 16 bytes: wiped and refused
// ("database_key_error").
StoreResult<WorkspaceSecret> wrap_workspace_secret(std::string&& text);

// Opens the workspace file read-only with the secret and proves it reads.
// The caller closes the connection at once.
StoreResult<Connection> verify_workspace_key(const std::filesystem::path& database, const WorkspaceSecret& secret);

// True when the failure comes from the machine rather than from the
// workspace's content or key.
bool is_environment_failure(const StoreError& error);

// Which keychain this build uses: its bundle identifier and how to open the
// two backends (the platform's in the product; in-memory ones in tests).
struct KeychainSetting {
  std::string bundle_id;
  std::function<native::KeychainBackends()> open_backends;

  std::string workspace_service() const;
};
KeychainSetting platform_keychain_setting(std::string bundle_id);

// Accepts a migrated workspace key only when it opens the workspace file (or
// when there is no file content to check it against). Without a path it
// refuses every workspace key; other items are never checked.
class WorkspaceSecretValidator final : public native::SecretValidator {
 public:
  WorkspaceSecretValidator(std::string workspace_service, std::optional<std::filesystem::path> database);
  bool applies(std::string_view service, std::string_view account) const override;
  bool check(std::string_view service, std::string_view account, std::string_view secret) const override;

 private:
  std::string workspace_service_;
  std::optional<std::filesystem::path> database_;
};

// New store handles (nothing is cached between calls).
std::shared_ptr<native::SecretStore> open_keychain_store(const KeychainSetting& setting);
std::shared_ptr<native::SecretStore> open_keychain_store_for_workspace(const KeychainSetting& setting,
                                                                       const std::filesystem::path& database);

// Reads account "default-workspace" of `service`. Absent or unreadable:
// "database_key_error" (a keychain failure as its source; bytes that are not
// UTF-8 are wiped and reported as a corrupt item).
StoreResult<WorkspaceSecret> load_default_workspace_secret(native::SecretStore& store, std::string_view service);

// The start-up pass over the keychain, proving a migrated workspace key
// against "workspace.db" in `data_dir`. Writes its log line to standard
// error; never stops the start-up.
native::KeychainMigrationReport run_keychain_migration(const KeychainSetting& setting,
                                                       const std::filesystem::path& data_dir);

using WorkspaceOpener = std::function<StoreResult<Store>(const std::filesystem::path&, WorkspaceSecret)>;

// Loads the key through the workspace store and calls the opener. A failure
// that is not environmental becomes "database_key_error" without a source.
StoreResult<Store> open_workspace_with_keychain_secret(const KeychainSetting& setting,
                                                       const std::filesystem::path& database,
                                                       const WorkspaceOpener& opener);

struct WorkspaceOpenErrorText {
  std::string_view error_key;
  std::string_view message_key;
  std::string_view detail_code;
};
WorkspaceOpenErrorText describe_workspace_open_error(const StoreError& error);

// Whether the database path or its "-wal", "-shm" or "-journal" companion
// holds content: the first that exists and is not an empty regular file.
// A companion whose metadata cannot be read counts as content.
bool workspace_has_content(const std::filesystem::path& database);

// 64 lowercase hexadecimal digits from two random version-4 UUIDs.
StoreResult<std::string> new_workspace_key_text();

// Reads the workspace key, or makes and stores one when the workspace file
// is missing or empty. A key lost beside existing content, or a file with
// content and no key: "database_key_error" (no key is made, the file is left
// alone). File metadata that cannot be read: "io_error".
StoreResult<WorkspaceSecret> read_or_create_workspace_secret(native::SecretStore& store, std::string_view service,
                                                             const std::filesystem::path& database);

}  // namespace velk::graph
