#pragma once
// Draining the legacy keychain into the primary one: item by item on demand,
// and in one pass at start-up until a marker item records that nothing is
// left to move. A copy is accepted only once the primary holds an identical,
// checked copy; the legacy copy is deleted last.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/src/keychain/secret_store.h"

namespace velk::native {

// Decides which migrated secrets must be checked, and checks them.
class SecretValidator {
 public:
  virtual ~SecretValidator() = default;
  virtual bool applies(std::string_view service, std::string_view account) const = 0;
  virtual bool check(std::string_view service, std::string_view account, std::string_view secret) const = 0;
};

enum class MigrationOutcome : std::uint8_t {
  migrated = 0,
  already_present = 1,
  absent = 2,
  denied = 3,
  conflict = 4,
  readback_mismatch = 5,
  verify_failed = 6,
  failed = 7,
};
inline constexpr std::size_t kMigrationOutcomeCount = 8;
inline constexpr std::array<std::string_view, kMigrationOutcomeCount> kMigrationOutcomeNames = {
    "migrated", "already_present", "absent", "denied", "conflict", "readback_mismatch", "verify_failed", "failed",
};

struct MigratedItem {
  MigrationOutcome outcome = MigrationOutcome::failed;
  // The secret the caller may use: the migrated copy or the primary's own.
  std::optional<SecretBytes> value;
};

MigratedItem migrate_keychain_item(SecretStore& primary, SecretStore& legacy, std::string_view service,
                                   std::string_view account, const SecretValidator& validator);

// Whether the marker item exists (its content is not looked at).
KeychainResult<bool> migration_marker_present(SecretStore& primary, std::string_view migration_service);

// The store every caller gets. Until the marker exists, a read that misses
// the primary migrates the item, writes and deletes also clear the legacy
// copy, and lists join both keychains.
class MigratingSecretStore final : public SecretStore {
 public:
  MigratingSecretStore(std::string migration_service, KeychainBackends backends,
                       std::shared_ptr<const SecretValidator> validator);

  KeychainResult<std::optional<SecretBytes>> get_secret(std::string_view service, std::string_view account) override;
  KeychainStatus set_secret(std::string_view service, std::string_view account, std::string_view secret) override;
  KeychainStatus delete_secret(std::string_view service, std::string_view account) override;
  KeychainResult<std::vector<std::string>> list_accounts(std::string_view service) override;

 private:
  KeychainResult<bool> marker_present() { return migration_marker_present(*backends_.primary, migration_service_); }

  const std::string migration_service_;
  const KeychainBackends backends_;
  const std::shared_ptr<const SecretValidator> validator_;
};

enum class MigrationState : std::uint8_t { error, skipped, complete, incomplete };

struct KeychainMigrationReport {
  MigrationState state = MigrationState::error;
  std::optional<KeychainErrorKind> error;  // set for `error`
  std::array<std::uint32_t, kMigrationOutcomeCount> counts{};

  std::uint32_t count(MigrationOutcome outcome) const { return counts[static_cast<std::size_t>(outcome)]; }
  // Adds one, saturating at the largest count.
  void add(MigrationOutcome outcome);
  // denied + conflict + readback_mismatch + verify_failed + failed, saturating.
  std::uint32_t problems() const;
};

// The start-up pass over the six migrated services on the two backends
// themselves. Writes the marker only after a pass without problems.
KeychainMigrationReport run_keychain_migration_pass(const KeychainBackends& backends, std::string_view bundle_id,
                                                    const SecretValidator& validator);

enum class DiagnosticLevel : std::uint8_t { info, error };

struct MigrationDiagnostic {
  std::string_view code;
  DiagnosticLevel level;
};

// The codes the pass records in the "startup" diagnostics category, in order.
std::vector<MigrationDiagnostic> migration_diagnostics(const KeychainMigrationReport& report);

// The structured log line of a complete or incomplete pass (the eight counts
// as fields); nothing for the other states.
std::optional<std::string> migration_log_line(const KeychainMigrationReport& report);

}  // namespace velk::native
