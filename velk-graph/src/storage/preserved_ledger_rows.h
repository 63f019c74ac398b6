#pragma once
// The rows of the live client's rate ledger that survive a workspace reset:
// the seven ledger tables with the columns carried over, a value-by-value
// snapshot of their rows, the insertion of a snapshot into a new workspace,
// and the row counts and column check that the reset and the recovery
// preview share.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

struct LedgerTable {
  std::string_view name;
  std::span<const std::string_view> columns;
};

inline constexpr std::size_t kLedgerTableCount = 7;

// The ledger tables in their fixed order, each with the columns a workspace
// must have and a reset copies. A closed list: these are the only names the
// functions below splice into SQL.
const std::array<LedgerTable, kLedgerTableCount>& ledger_tables();

// One column value as the engine stores it; integer 1 and real 1.0 differ.
using LedgerValue = std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>>;
using LedgerRow = std::vector<LedgerValue>;

// Every row of the seven tables, per table in rowid order, each row the
// values of the table's columns in order.
struct PreservedRowSnapshot {
  std::array<std::vector<LedgerRow>, kLedgerTableCount> tables;

  std::uint64_t total_rows() const;
  bool operator==(const PreservedRowSnapshot&) const = default;
};

// Reads the snapshot. Engine errors pass through.
StoreResult<PreservedRowSnapshot> read_preserved_rows(Connection& connection);

// Inserts every row of the snapshot, table by table in order, in one
// transaction ("BEGIN" ... "COMMIT"); any failure rolls the whole
// transaction back and is returned.
StoreStatus insert_preserved_rows(Connection& connection, const PreservedRowSnapshot& snapshot);

// "SELECT COUNT(*) FROM <table>". A negative answer is "schema_error". The
// caller passes a fixed table name; it is quoted all the same.
StoreResult<std::int64_t> count_table_rows(Connection& connection, std::string_view table);

// The sum of the row counts of the seven ledger tables; a sum beyond 64 bits
// is "record_limit".
StoreResult<std::uint64_t> count_preserved_rows(Connection& connection);

// Requires every ledger table to have all its columns (a missing table has
// none): otherwise "workspace_recovery_unsupported". Engine errors pass
// through.
StoreStatus check_live_ledger_columns(Connection& connection);

}  // namespace velk::graph
