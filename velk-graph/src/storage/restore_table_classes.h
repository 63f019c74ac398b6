#pragma once
// The restore class of every workspace table, decided by its name alone. The
// class tells backup and restore what to do with a table's rows: snapshot
// tables hold the owner's and the sources' data and travel in a snapshot;
// device-local tables describe this device and its running work and are left
// as they are; derived tables are rebuilt from other tables. A table that no
// list names has no class, so a table added to the schema without a decision
// about its class cannot pass through a backup or a restore unnoticed.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velk::graph {

enum class WorkspaceTableClass : std::uint8_t {
  snapshot = 0,
  device_local = 1,
  derived = 2,
};

// The class of `table` (compared byte for byte, whole name), or nothing for a
// name no list holds. The snapshot list is consulted first, then the
// device-local list, then the derived one (they are disjoint).
std::optional<WorkspaceTableClass> workspace_table_class(std::string_view table);

// The same classification under the name the schema listing uses.
inline std::optional<WorkspaceTableClass> restore_table_class(std::string_view table) {
  return workspace_table_class(table);
}

// Every table name of one class, in byte order.
std::span<const std::string_view> tables_of_class(WorkspaceTableClass table_class);

}  // namespace velk::graph
