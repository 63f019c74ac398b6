#include "velk-graph/src/storage/recovery_preview.h"

#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/migration/upgrade_ladder.h"
#include "velk-graph/src/storage/preserved_ledger_rows.h"
#include "velk-graph/src/storage/recovery_backup.h"

namespace velk::graph {
namespace {

struct Counts {
  std::uint64_t accounts = 0;
  std::uint64_t messages = 0;
  std::uint64_t live_rows = 0;
};

StoreResult<Counts> read_counts(Connection& connection, std::uint64_t declared_version) {
  auto version = read_user_version(connection);
  if (!version) return fail(version.error());
  if (*version < 0 || static_cast<std::uint64_t>(*version) != declared_version) {
    return fail(StoreErrorKind::workspace_recovery_unsupported);
  }
  if (auto s = check_live_ledger_columns(connection); !s) return fail(s.error());
  Counts counts;
  auto accounts = count_table_rows(connection, "source_account");
  if (!accounts) return fail(accounts.error());
  counts.accounts = static_cast<std::uint64_t>(*accounts);
  auto messages = count_table_rows(connection, "message");
  if (!messages) return fail(messages.error());
  counts.messages = static_cast<std::uint64_t>(*messages);
  auto ledger = count_preserved_rows(connection);
  if (!ledger) return fail(ledger.error());
  counts.live_rows = *ledger;
  return counts;
}

}  // namespace

bool recovery_version_accepted(std::uint64_t declared_version, std::uint8_t format_flag) {
  // Older layouts (26, 100 to 250) cannot be opened by this build: the
  // upgrade ladder starts at 251.
  constexpr auto first = static_cast<std::uint64_t>(kLadderFirstVersion);
  constexpr auto current = static_cast<std::uint64_t>(kCurrentSchemaVersion);
  if (declared_version >= first && declared_version < current) return true;
  return declared_version == current && format_flag == kCurrentVersionFormatFlag;
}

StoreResult<RecoveryPreview> probe_recovery_candidate(const std::filesystem::path& path, KeyRecord& key,
                                                      std::uint64_t declared_version, std::uint8_t format_flag,
                                                      const std::filesystem::path& data_directory,
                                                      FreeSpaceProbe free_space) {
  if (!recovery_version_accepted(declared_version, format_flag)) {
    return fail(StoreErrorKind::workspace_recovery_unsupported);
  }
  RecoveryPreview preview;
  {
    auto connection = open_keyed_file(path, key, true);
    if (!connection) return fail(connection.error());
    auto counts = read_counts(*connection, declared_version);
    if (!counts) return fail(counts.error());
    preview.accounts = counts->accounts;
    preview.messages = counts->messages;
    preview.live_rows = counts->live_rows;
    auto size = database_size_with_wal(path);
    if (!size) return fail(size.error());
    preview.file_size = *size;
  }  // the candidate is closed before the volume is asked
  if (free_space != nullptr) preview.free_space = free_space(data_directory);
  return preview;
}

}  // namespace velk::graph
