#pragma once
// The one way to reach the credentials kept on this machine: items named by a
// service and an account, holding secret bytes.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/src/keychain/keychain_error.h"
#include "native/src/keychain/secret_bytes.h"

namespace velk::native {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Absent, the stored bytes, or a keychain failure.
  virtual KeychainResult<std::optional<SecretBytes>> get_secret(std::string_view service,
                                                                std::string_view account) = 0;
  // Creates or replaces the item.
  virtual KeychainStatus set_secret(std::string_view service, std::string_view account,
                                    std::string_view secret) = 0;
  // Deleting an absent item succeeds.
  virtual KeychainStatus delete_secret(std::string_view service, std::string_view account) = 0;
  // Account names of the service, sorted by bytes without duplicates; an item
  // whose account cannot be read is skipped.
  virtual KeychainResult<std::vector<std::string>> list_accounts(std::string_view service) = 0;
};

// Service suffixes; every service name is the bundle identifier followed by one.
inline constexpr std::string_view kWorkspaceServiceSuffix = ".workspace.release";
inline constexpr std::string_view kWhatsappServiceSuffix = ".workspace.release.whatsapp";
inline constexpr std::string_view kBackupConfigServiceSuffix = ".workspace.release.backup-config";
inline constexpr std::string_view kTelegramLiveServiceSuffix = ".telegram-live.release";
inline constexpr std::string_view kMeshServiceSuffix = ".mesh.release";
inline constexpr std::string_view kDeviceServiceSuffix = ".device.release";
inline constexpr std::string_view kMigrationServiceSuffix = ".keychain-migration.release";

inline constexpr std::string_view kDefaultWorkspaceAccount = "default-workspace";
inline constexpr std::string_view kMigrationMarkerAccount = "v1";

// The services the start-up migration walks, in this order. The marker's
// own service is never walked.
inline constexpr std::array<std::string_view, 6> kMigratedServiceSuffixes = {
    kWorkspaceServiceSuffix, kWhatsappServiceSuffix, kBackupConfigServiceSuffix,
    kTelegramLiveServiceSuffix, kMeshServiceSuffix, kDeviceServiceSuffix,
};

inline std::string keychain_service(std::string_view bundle_id, std::string_view suffix) {
  std::string out(bundle_id);
  out.append(suffix);
  return out;
}

// The backends a keychain store is built on: the primary keychain every
// write goes to, and the older keychain whose items are drained into it.
struct KeychainBackends {
  std::shared_ptr<SecretStore> primary;
  std::shared_ptr<SecretStore> legacy;
};

}  // namespace velk::native
