#pragma once
// The workspace key: read from the keychain, or made for a workspace that
// does not exist yet, and the classification of a key or open failure into
// its diagnostic code and whether the machine (not the workspace) is at fault.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native/src/keychain/secret_store.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::desktop {

inline constexpr std::string_view kWorkspaceKeyAccount = "default-workspace";
inline constexpr std::size_t kMinimumWorkspaceKeyBytes = 16;

// The keychain service of the workspace key for a bundle identifier.
std::string workspace_key_service(std::string_view bundle_identifier);

// A key or open failure: the store error, and the keychain error it came from.
struct OpenFailure {
  graph::StoreError error;
  std::optional<native::KeychainErrorKind> keychain;

  static OpenFailure from_store(graph::StoreError error) { return OpenFailure{std::move(error), std::nullopt}; }
  static OpenFailure from_keychain(native::KeychainErrorKind kind);
};

// True when the failure comes from the machine rather than from the
// workspace's content or key: busy, import busy, input/output and a full
// disk; an engine error of the busy, locked, out-of-memory, permission,
// read-only, input/output, disk-full or cannot-open class; any keychain error
// except a corrupt item.
bool is_environment_failure(const OpenFailure& failure);

struct OpenFailureCodes {
  std::string_view dialog_kind;  // "database_key_error" or "workspace_open_error"
  std::string_view message_key;  // the dialog's message text key
  std::string_view code;         // the diagnostic code
};
OpenFailureCodes open_failure_codes(const OpenFailure& failure);

// 64 lowercase hexadecimal digits: two random version-4 UUIDs in compact
// form. Empty when the system's random source fails.
graph::SecretString new_workspace_key_text();

// The stored key; nothing when there is none. A value shorter than 16 bytes
// or not UTF-8 text is a key failure and is never used.
std::expected<std::shared_ptr<graph::KeyRecord>, OpenFailure> read_workspace_key(native::SecretStore& keychain,
                                                                                   std::string_view service);

// The stored key, or a new one stored first when the database at `database`
// does not exist or is empty. A database with content and no key is
// "database_key_error"; a keychain failure keeps its keychain kind.
std::expected<std::shared_ptr<graph::KeyRecord>, OpenFailure> read_or_make_workspace_key(
    native::SecretStore& keychain, std::string_view service, const std::filesystem::path& database);

}  // namespace velk::desktop
