#include "native/src/keychain/keychain_migration.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace velk::native {
namespace {

MigratedItem outcome(MigrationOutcome kind, std::optional<SecretBytes> value = std::nullopt) {
  return MigratedItem{kind, std::move(value)};
}

// Copies a legacy-only item into the primary, proves the copy, then deletes
// the legacy one. Any copy that is not proven is removed from the primary.
MigratedItem copy_into_primary(SecretStore& primary, SecretStore& legacy, std::string_view service,
                               std::string_view account, const SecretBytes& legacy_value, bool check_applies,
                               const SecretValidator& validator) {
  if (!primary.set_secret(service, account, legacy_value.view())) return outcome(MigrationOutcome::failed);
  auto read_back = primary.get_secret(service, account);
  if (!read_back) return outcome(MigrationOutcome::failed);
  if (!read_back->has_value() || !(**read_back == legacy_value)) {
    (void)primary.delete_secret(service, account);
    return outcome(MigrationOutcome::readback_mismatch);
  }
  if (check_applies && !validator.check(service, account, (*read_back)->view())) {
    (void)primary.delete_secret(service, account);
    return outcome(MigrationOutcome::verify_failed);
  }
  if (!legacy.delete_secret(service, account)) return outcome(MigrationOutcome::failed, std::move(*read_back));
  return outcome(MigrationOutcome::migrated, std::move(*read_back));
}

}  // namespace

MigratedItem migrate_keychain_item(SecretStore& primary, SecretStore& legacy, std::string_view service,
                                   std::string_view account, const SecretValidator& validator) {
  auto primary_value = primary.get_secret(service, account);
  if (!primary_value) return outcome(MigrationOutcome::failed);
  auto legacy_value = legacy.get_secret(service, account);
  if (!legacy_value) {
    const auto kind = legacy_value.error() == KeychainErrorKind::keychain_denied ? MigrationOutcome::denied
                                                                                  : MigrationOutcome::failed;
    return outcome(kind, std::move(*primary_value));
  }
  if (!legacy_value->has_value()) {
    const auto kind = primary_value->has_value() ? MigrationOutcome::already_present : MigrationOutcome::absent;
    return outcome(kind, std::move(*primary_value));
  }
  // The legacy copy is a SecretBytes: it is wiped whichever way this ends.
  const SecretBytes& legacy_bytes = **legacy_value;
  const bool check_applies = validator.applies(service, account);
  if (!primary_value->has_value()) {
    return copy_into_primary(primary, legacy, service, account, legacy_bytes, check_applies, validator);
  }
  if (!(**primary_value == legacy_bytes)) return outcome(MigrationOutcome::conflict, std::move(*primary_value));
  if (check_applies && !validator.check(service, account, (*primary_value)->view())) {
    return outcome(MigrationOutcome::verify_failed, std::move(*primary_value));
  }
  const auto kind =
      legacy.delete_secret(service, account) ? MigrationOutcome::already_present : MigrationOutcome::failed;
  return outcome(kind, std::move(*primary_value));
}

KeychainResult<bool> migration_marker_present(SecretStore& primary, std::string_view migration_service) {
  auto marker = primary.get_secret(migration_service, kMigrationMarkerAccount);
  if (!marker) return std::unexpected(marker.error());
  return marker->has_value();
}

MigratingSecretStore::MigratingSecretStore(std::string migration_service, KeychainBackends backends,
                                           std::shared_ptr<const SecretValidator> validator)
    : migration_service_(std::move(migration_service)),
      backends_(std::move(backends)),
      validator_(std::move(validator)) {}

KeychainResult<std::optional<SecretBytes>> MigratingSecretStore::get_secret(std::string_view service,
                                                                            std::string_view account) {
  auto found = backends_.primary->get_secret(service, account);
  if (!found || found->has_value()) return found;
  auto marker = marker_present();
  if (!marker) return std::unexpected(marker.error());
  if (*marker) return std::optional<SecretBytes>{};
  MigratedItem item = migrate_keychain_item(*backends_.primary, *backends_.legacy, service, account, *validator_);
  switch (item.outcome) {
    case MigrationOutcome::migrated:
    case MigrationOutcome::already_present:
    case MigrationOutcome::absent:
      return std::move(item.value);
    case MigrationOutcome::denied:
      return std::unexpected(KeychainErrorKind::keychain_denied);
    case MigrationOutcome::conflict:
      return std::unexpected(KeychainErrorKind::keychain_conflict);
    case MigrationOutcome::readback_mismatch:
    case MigrationOutcome::verify_failed:
    case MigrationOutcome::failed:
      break;
  }
  return std::unexpected(KeychainErrorKind::keychain_unavailable);
}

KeychainStatus MigratingSecretStore::set_secret(std::string_view service, std::string_view account,
                                                std::string_view secret) {
  if (auto stored = backends_.primary->set_secret(service, account, secret); !stored) return stored;
  auto marker = marker_present();
  if (!marker) return std::unexpected(marker.error());
  if (!*marker) (void)backends_.legacy->delete_secret(service, account);
  return {};
}

KeychainStatus MigratingSecretStore::delete_secret(std::string_view service, std::string_view account) {
  auto marker = marker_present();
  if (!marker) return std::unexpected(marker.error());
  if (auto deleted = backends_.primary->delete_secret(service, account); !deleted) return deleted;
  if (*marker) return {};
  return backends_.legacy->delete_secret(service, account);
}

KeychainResult<std::vector<std::string>> MigratingSecretStore::list_accounts(std::string_view service) {
  auto primary = backends_.primary->list_accounts(service);
  if (!primary) return primary;
  auto marker = marker_present();
  if (!marker) return std::unexpected(marker.error());
  if (*marker) return primary;
  auto legacy = backends_.legacy->list_accounts(service);
  if (!legacy) return legacy;
  std::vector<std::string> joined = std::move(*primary);
  joined.insert(joined.end(), std::make_move_iterator(legacy->begin()), std::make_move_iterator(legacy->end()));
  std::sort(joined.begin(), joined.end());
  joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
  return joined;
}

namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  return b > max - a ? max : a + b;
}

}  // namespace

void KeychainMigrationReport::add(MigrationOutcome outcome) {
  auto& count = counts[static_cast<std::size_t>(outcome)];
  count = saturating_add(count, 1);
}

std::uint32_t KeychainMigrationReport::problems() const {
  std::uint32_t total = 0;
  for (const auto kind : {MigrationOutcome::denied, MigrationOutcome::conflict, MigrationOutcome::readback_mismatch,
                          MigrationOutcome::verify_failed, MigrationOutcome::failed}) {
    total = saturating_add(total, count(kind));
  }
  return total;
}

KeychainMigrationReport run_keychain_migration_pass(const KeychainBackends& backends, std::string_view bundle_id,
                                                    const SecretValidator& validator) {
  KeychainMigrationReport report;
  const std::string migration_service = keychain_service(bundle_id, kMigrationServiceSuffix);
  auto marker = migration_marker_present(*backends.primary, migration_service);
  if (!marker) {
    report.error = marker.error();
    return report;
  }
  if (*marker) {
    report.state = MigrationState::skipped;
    return report;
  }
  for (const auto suffix : kMigratedServiceSuffixes) {
    const std::string service = keychain_service(bundle_id, suffix);
    auto accounts = backends.legacy->list_accounts(service);
    if (!accounts) {
      report.add(accounts.error() == KeychainErrorKind::keychain_denied ? MigrationOutcome::denied
                                                                        : MigrationOutcome::failed);
      continue;
    }
    for (const auto& account : *accounts) {
      report.add(migrate_keychain_item(*backends.primary, *backends.legacy, service, account, validator).outcome);
    }
  }
  if (report.problems() > 0) {
    report.state = MigrationState::incomplete;
    return report;
  }
  if (auto written = backends.primary->set_secret(migration_service, kMigrationMarkerAccount, "1"); !written) {
    report.error = written.error();
    return report;
  }
  report.state = MigrationState::complete;
  return report;
}

std::vector<MigrationDiagnostic> migration_diagnostics(const KeychainMigrationReport& report) {
  std::vector<MigrationDiagnostic> out;
  switch (report.state) {
    case MigrationState::skipped:
      return out;
    case MigrationState::error:
      out.push_back({report.error == KeychainErrorKind::entitlement_missing ? "keychain_entitlement_missing"
                                                                             : "keychain_unavailable",
                     DiagnosticLevel::error});
      return out;
    case MigrationState::complete:
      out.push_back({"keychain_migration_complete", DiagnosticLevel::info});
      break;
    case MigrationState::incomplete:
      out.push_back({"keychain_migration_incomplete", DiagnosticLevel::error});
      break;
  }
  static constexpr std::array<std::pair<MigrationOutcome, std::string_view>, 5> kProblemCodes = {{
      {MigrationOutcome::denied, "keychain_migration_denied"},
      {MigrationOutcome::conflict, "keychain_migration_conflict"},
      {MigrationOutcome::readback_mismatch, "keychain_migration_readback_mismatch"},
      {MigrationOutcome::verify_failed, "keychain_migration_verify_failed"},
      {MigrationOutcome::failed, "keychain_migration_failed"},
  }};
  for (const auto& [kind, code] : kProblemCodes) {
    if (report.count(kind) > 0) out.push_back({code, DiagnosticLevel::error});
  }
  return out;
}

std::optional<std::string> migration_log_line(const KeychainMigrationReport& report) {
  if (report.state != MigrationState::complete && report.state != MigrationState::incomplete) return std::nullopt;
  std::string line = fmt::format(R"({{"level":"{}","event":"keychain_migration")",
                                 report.state == MigrationState::complete ? "info" : "warn");
  for (std::size_t i = 0; i < kMigrationOutcomeCount; ++i) {
    line += fmt::format(R"(,"{}":{})", kMigrationOutcomeNames[i], report.counts[i]);
  }
  line += "}";
  return line;
}

}  // namespace velk::native
