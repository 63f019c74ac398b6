#pragma once
// What every source account of the workspace holds, gathered in one read for
// the accounts list of the settings and the diagnostics report.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/storage/closed_values.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

class Store;

struct DataSourceInventoryRow {
  std::string source_key;  // "<source kind>:<account id>"
  DataSourceKind kind = DataSourceKind::manual_archive;
  std::int64_t account_id = 0;
  std::string owner_label;
  bool paused = false;  // sync state "paused"
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_completed_import_at;
  // Counters; a stored negative value reads as 0.
  std::uint64_t identities = 0;
  std::uint64_t chats = 0;
  std::uint64_t group_chats = 0;
  std::uint64_t direct_messages = 0;
  std::uint64_t messages = 0;
  std::uint64_t artifact_bytes = 0;
  std::uint64_t artifacts = 0;
  std::uint64_t archive_imports = 0;
  std::uint64_t duplicate_archive_imports = 0;

  bool operator==(const DataSourceInventoryRow&) const = default;
};

// The inventory statement, fifteen columns in the order the row reader reads.
extern const std::string_view kDataSourceInventorySql;

// Maps one row of the inventory statement. A platform without a data-source
// kind fails the row.
StoreResult<DataSourceInventoryRow> read_source_inventory_row(const Statement& row);

// Every source account, oldest first (ties by id). The first row that cannot
// be mapped fails the whole read; nothing partial is returned.
StoreResult<std::vector<DataSourceInventoryRow>> read_data_source_inventory(const Store& store);

}  // namespace velk::graph
