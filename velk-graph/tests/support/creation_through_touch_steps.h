#pragma once
// A plain in-memory database built as schema creation builds it, up to and
// including the backup import and touch-event steps: the creation pieces
// before the backup identity, then the backup identity, the backup import
// batches and the steps after them (with the inner chain). Foreign keys stay
// off, as during creation.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/backup_touch_steps.h"
#include "velk-graph/src/storage/migration/creation_batches_backup.h"
#include "velk-graph/src/storage/migration/creation_sequence.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph::test {

// The creation slot that gives the workspace its backup identity; every slot
// before it is built.
inline constexpr std::string_view kBackupIdentityPiece = "backup workspace identity";

inline StoreStatus build_before_backup_identity(Connection& db) {
  for (const auto& piece : creation_pieces()) {
    if (piece.name == kBackupIdentityPiece) return {};
    if (auto ran = piece.run(db, 272); !ran) return ran;
  }
  return fail(StoreError::with_detail(StoreErrorKind::internal_error, "PieceNotFound",
                                      "no creation slot for the backup identity"));
}

inline Connection open_memory_database() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return Connection();
  Connection db = std::move(*opened);
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=OFF").has_value());
  return db;
}

// The schema as the backup/touch steps find it: everything before them,
// including the backup identity and the backup import batches.
inline Connection open_before_backup_and_touch_steps() {
  Connection db = open_memory_database();
  auto built = build_before_backup_identity(db);
  EXPECT_TRUE(built.has_value()) << built.error().describe();
  auto identity = schema::create_backup_workspace_identity(db);
  EXPECT_TRUE(identity.has_value()) << identity.error().describe();
  auto batches = schema::run_backup_import_batches(db);
  EXPECT_TRUE(batches.has_value()) << batches.error().describe();
  return db;
}

inline Connection open_through_backup_and_touch_steps() {
  Connection db = open_before_backup_and_touch_steps();
  auto steps = schema::run_backup_and_touch_steps(db);
  EXPECT_TRUE(steps.has_value()) << steps.error().describe();
  return db;
}

// Every row of every ordinary table, table by table in name order.
inline std::string every_row(Connection& db) {
  std::string tables = query_rows(
      db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
  std::string out;
  std::size_t start = 0;
  for (auto end = tables.find(';', start); end != std::string::npos; end = tables.find(';', start)) {
    const std::string table = tables.substr(start, end - start);
    out += table + ":" + query_rows(db, "SELECT * FROM " + quote_identifier(table)) + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace velk::graph::test
