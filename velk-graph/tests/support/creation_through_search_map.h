#pragma once
#include <vector>
// A plain in-memory database holding the schema as creation builds it up to
// and including the message search map: the base text, the creation batches
// and the steps in between, run in creation order with foreign keys off. The
// context memory tables, which no step here needs, are left out.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/migration/creation_batches_intelligence.h"
#include "velk-graph/src/storage/migration/creation_batches_owner_mesh.h"
#include "velk-graph/src/storage/migration/creation_batches_sources.h"
#include "velk-graph/src/storage/migration/gmail_claim_steps.h"
#include "velk-graph/src/storage/migration/task_queue_steps.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph::test {

inline StoreStatus build_through_search_map(Connection& db) {
  using namespace schema;
  StoreStatus (*const pieces[])(Connection&) = {
      &run_base_schema,
      &run_source_creation_batches,
      &run_intelligence_batches_first,
      &run_intelligence_batches_second,
      &create_gmail_claim_tables,
      &run_owner_and_agent_state_batches,
      &ensure_agent_data_revision_triggers,
      &run_mesh_message_and_key_batch,
      &ensure_reply_intent_answer_column,
      &run_mesh_projection_and_message_profile_batches,
      &create_llm_task_tables,
      &relax_person_fact_origin_check,
      &run_mesh_search_profile_batch,
      &widen_account_observation_fields,
      &run_default_settings_rows,
      &create_message_search_map,
  };
  for (auto piece : pieces) {
    if (auto ran = piece(db); !ran) return ran;
  }
  return {};
}

// An open in-memory database built as above; foreign keys are off.
inline Connection open_through_search_map() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return Connection();
  Connection db = std::move(*opened);
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=OFF").has_value());
  auto built = build_through_search_map(db);
  EXPECT_TRUE(built.has_value()) << built.error().describe();
  return db;
}

// Every schema object with its stored text, for before/after comparisons.
inline std::string schema_objects(Connection& db) {
  return query_rows(db, "SELECT type,name,sql FROM sqlite_master ORDER BY 1,2");
}

// The message of the engine error behind a failed status, or "" on success.
inline std::string error_message(const StoreStatus& status) {
  if (status || !status.error().source) return "";
  return status.error().source->message;
}

// Every row of every ordinary table (shadow tables of full-text indexes
// included), for before/after comparisons.
inline std::string all_rows(Connection& db) {
  std::vector<std::string> tables;
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                         "ORDER BY name");
  EXPECT_TRUE(stmt.has_value());
  while (stmt && stmt->step().value_or(false)) tables.push_back(stmt->column_text_or_empty(0));
  std::string out;
  for (const auto& table : tables) {
    out += table + ":" + query_rows(db, "SELECT * FROM " + quote_identifier(table)) + "\n";
  }
  return out;
}

// One statement and what it must do: succeed, or fail with an engine error
// whose text contains `error`.
struct StatementCase {
  std::string what;
  std::string sql;
  const char* error = nullptr;
};

inline void run_statement_cases(Connection& db, const std::vector<StatementCase>& cases) {
  for (const auto& c : cases) {
    auto ran = db.exec(c.sql);
    if (c.error == nullptr) {
      EXPECT_TRUE(ran.has_value()) << c.what << ": " << error_message(ran);
    } else {
      EXPECT_FALSE(ran.has_value()) << c.what;
      EXPECT_NE(error_message(ran).find(c.error), std::string::npos) << c.what << ": " << error_message(ran);
    }
  }
}

}  // namespace velk::graph::test
