#include "velk-graph/src/storage/migration/schema_runner.h"

#include <sqlite3.h>

#include <array>

#include "velk-graph/src/storage/migration/creation_sequence.h"
#include "velk-graph/src/storage/migration/default_models.h"
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"
#include "velk-graph/src/storage/migration/schema_checks.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/sql_functions.h"

namespace velk::graph {
namespace {

// Fixed passphrases of the two kinds of throwaway in-memory reference
// databases. They key memory that holds no owner data and never touches disk.
constexpr std::string_view kReferencePassphrase = "velk-reference-schema-build";
constexpr std::string_view kVersionCheckPassphrase = "schema-version-check-memory";
static_assert(kReferencePassphrase.size() == 27 && kVersionCheckPassphrase.size() == 27);

struct SingletonRow {
  std::string_view table;
  std::string_view insert_sql;
  std::string_view missing_sql;
};

constexpr std::string_view kTaskRouteInsert =
    "INSERT OR IGNORE INTO settings_task_route(task_kind, engine, model_id, editable, updated_at) VALUES"
    "('embeddings', 'local', ?1, 0, CAST(strftime('%s','now') AS INTEGER)),"
    "('contact_classification', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER)),"
    "('relationship_classification', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER)),"
    "('goal_routing', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER)),"
    "('citation_verification', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER)),"
    "('plan_synthesis', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER))";

constexpr std::array<SingletonRow, 14> kSingletonRows = {{
    {"workspace_preferences",
     "INSERT OR IGNORE INTO workspace_preferences(id, max_cpu_cores, updated_at) VALUES('default', 256, "
     "CAST(strftime('%s','now') AS INTEGER))",
     "SELECT NOT EXISTS(SELECT 1 FROM workspace_preferences WHERE id='default')"},
    {"settings_task_route", kTaskRouteInsert,
     "SELECT (SELECT COUNT(*) FROM settings_task_route WHERE task_kind IN ('embeddings','contact_classification',"
     "'relationship_classification','goal_routing','citation_verification','plan_synthesis')) < 6"},
    {"agent_access_policy",
     "INSERT OR IGNORE INTO agent_access_policy(id, enabled, share_metrics, share_topics, share_paths, "
     "share_message_content, updated_at) VALUES('default', 0, 1, 0, 1, 0, 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM agent_access_policy WHERE id='default')"},
    {"agent_access_consent",
     "INSERT OR IGNORE INTO agent_access_consent(id, version, share_profile, share_mail, share_strategy, "
     "share_provenance, message_corpus_version, topics_corpus_version, updated_at) "
     "VALUES('default', 2, 0, 0, 0, 0, 0, 0, 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM agent_access_consent WHERE id='default')"},
    {"identity_resolution_state", "INSERT OR IGNORE INTO identity_resolution_state(id, revision) VALUES('default', 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM identity_resolution_state WHERE id='default')"},
    {"source_change_state", "INSERT OR IGNORE INTO source_change_state(id, seq) VALUES('default', 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM source_change_state WHERE id='default')"},
    {"contact_projection_revision",
     "INSERT OR IGNORE INTO contact_projection_revision(id, revision) VALUES('default', 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM contact_projection_revision WHERE id='default')"},
    {"intelligence_context_state", "INSERT OR IGNORE INTO intelligence_context_state(id, seq) VALUES('default', 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM intelligence_context_state WHERE id='default')"},
    {"intelligence_job_scheduler_state",
     "INSERT OR IGNORE INTO intelligence_job_scheduler_state(id, background_cursor) VALUES('default', 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM intelligence_job_scheduler_state WHERE id='default')"},
    {"intelligence_analysis_dirty_backfill",
     "INSERT OR IGNORE INTO intelligence_analysis_dirty_backfill(id, last_message_id, complete) VALUES('default', 0, 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM intelligence_analysis_dirty_backfill WHERE id='default')"},
    {"intelligence_analysis_cursor",
     "INSERT OR IGNORE INTO intelligence_analysis_cursor(kind, high_water) VALUES('message', 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM intelligence_analysis_cursor WHERE kind='message')"},
    {"llm_queue_control", "INSERT OR IGNORE INTO llm_queue_control(id, updated_at) VALUES('default', 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM llm_queue_control WHERE id='default')"},
    {"mesh_search_profile_state", "INSERT OR IGNORE INTO mesh_search_profile_state(id, revision) VALUES('default', 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM mesh_search_profile_state WHERE id='default')"},
    {"mesh_search_coverage_state",
     "INSERT OR IGNORE INTO mesh_search_coverage_state(id, revision) VALUES('default', 0)",
     "SELECT NOT EXISTS(SELECT 1 FROM mesh_search_coverage_state WHERE id='default')"},
}};

StoreStatus schema_error() { return fail(StoreErrorKind::schema_error); }
StoreStatus obsolete() { return fail(StoreErrorKind::workspace_schema_obsolete); }

StoreResult<Connection> open_reference(std::string_view passphrase) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                               SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(conn.error());
  if (sqlite3_key_v2(conn->handle(), "main", passphrase.data(), static_cast<int>(passphrase.size())) != SQLITE_OK) {
    return fail(conn->last_error());
  }
  // Views and triggers of the schema may name the application functions.
  if (auto s = register_application_functions(conn->handle()); !s) return fail(s.error());
  if (auto s = register_affect_source_digest(conn->handle()); !s) return fail(s.error());
  return conn;
}

StoreResult<Connection> build_reference(std::string_view passphrase, std::int64_t version) {
  auto conn = open_reference(passphrase);
  if (!conn) return conn;
  if (auto s = initialize_empty_workspace(*conn, version); !s) return fail(s.error());
  return conn;
}

StoreStatus run_ensure_chain(Connection& connection, bool& inserted_rows) {
  auto inserted = ensure_singleton_rows(connection);
  if (!inserted) return fail(inserted.error());
  inserted_rows = *inserted;
  if (inserted_rows) {
    if (auto s = schema::rebuild_telegram_calls(connection, true); !s) return s;
  }
  bool changed = false;
  for (const auto& member : ensure_members()) {
    auto result = member.run(connection);
    if (!result) return fail(result.error());
    if (member.reports_change && *result) changed = true;
  }
  if (changed) {
    if (auto s = foreign_key_check(connection); !s) return s;
  }
  auto missing = missing_singleton_rows(connection);
  if (!missing) return fail(missing.error());
  if (!missing->empty()) return schema_error();
  return {};
}

}  // namespace

StoreResult<std::int64_t> read_user_version(Connection& connection) {
  return connection.query_int64("PRAGMA user_version");
}

StoreResult<bool> claim_run_index_state(Connection& connection) {
  auto stmt = connection.cached("SELECT type,tbl_name,sql FROM sqlite_master WHERE name=?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all("intelligence_claim_run"); !b) return fail(b.error());
  // Triggers have a name space of their own, so the canonical index can share
  // its name with another object; every row of that name is looked at.
  bool canonical = false;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return canonical;
    if (stmt->column_text(0) != "index" || stmt->column_text(1) != "intelligence_claim" ||
        stmt->column_text(2) != kClaimRunIndexSql) {
      return fail(StoreErrorKind::schema_error);
    }
    canonical = true;
  }
}

StoreStatus repair_claim_run_index(Connection& connection, Connection& reference) {
  auto live_has_index = compare_with_reference_schema(connection, reference);
  if (!live_has_index) return fail(live_has_index.error());
  if (!*live_has_index) return connection.exec(kClaimRunIndexSql);
  return {};
}

StoreStatus foreign_key_check(Connection& connection) {
  auto violations = connection.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check");
  if (!violations) return fail(violations.error());
  if (*violations != 0) return schema_error();
  return {};
}

StoreResult<bool> ensure_singleton_rows(Connection& connection) {
  bool inserted = false;
  for (const auto& row : kSingletonRows) {
    auto exists = table_exists(connection, row.table);
    if (!exists) return fail(exists.error());
    if (!*exists) continue;
    StoreStatus done = row.insert_sql == kTaskRouteInsert
                           ? connection.execute(row.insert_sql, schema::kLocalEmbeddingModel)
                           : connection.execute(row.insert_sql);
    if (!done) return fail(done.error());
    if (connection.changes() > 0) inserted = true;
  }
  return inserted;
}

StoreResult<std::vector<std::string>> missing_singleton_rows(Connection& connection) {
  std::vector<std::string> missing;
  for (const auto& row : kSingletonRows) {
    auto exists = table_exists(connection, row.table);
    if (!exists) return fail(exists.error());
    if (!*exists) continue;
    auto is_missing = connection.query_bool(row.missing_sql);
    if (!is_missing) return fail(is_missing.error());
    if (*is_missing) missing.emplace_back(row.table);
  }
  return missing;
}

StoreStatus finish_schema_transaction(Connection& connection, StoreStatus outcome) {
  if (outcome) {
    if (auto committed = connection.exec("COMMIT;"); !committed) outcome = committed;
  }
  if (!outcome) (void)connection.exec("ROLLBACK;");
  if (auto fk = connection.exec("PRAGMA foreign_keys = ON;"); !fk) return fk;
  return outcome;
}

StoreStatus create_schema_at_version(Connection& connection, std::int64_t target) {
  return create_schema_from_pieces(connection, target, creation_pieces());
}

StoreStatus create_schema_from_pieces(Connection& connection, std::int64_t target,
                                      std::span<const CreationPiece> pieces) {
  if (target < kOldestCreatableVersion || target > kCurrentSchemaVersion) return schema_error();
  for (const auto& piece : pieces) {
    if (target < piece.min_version) continue;
    if (auto s = piece.run(connection, target); !s) return s;
  }
  // An integer we checked above, never outside text.
  if (auto s = connection.exec("PRAGMA user_version = " + std::to_string(target)); !s) return s;
  return foreign_key_check(connection);
}

StoreStatus initialize_empty_workspace(Connection& connection, std::int64_t target) {
  return initialize_empty_workspace_from_pieces(connection, target, creation_pieces());
}

StoreStatus initialize_empty_workspace_from_pieces(Connection& connection, std::int64_t target,
                                                   std::span<const CreationPiece> pieces) {
  if (target < kOldestCreatableVersion || target > kCurrentSchemaVersion) return schema_error();
  auto objects = connection.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  if (!objects) return fail(objects.error());
  if (*objects != 0) return obsolete();
  // The log mode is switched once the schema is committed: a failed creation
  // must leave the file exactly as it was, header included.
  if (auto s = connection.exec("PRAGMA foreign_keys = OFF;"); !s) return s;
  if (auto s = connection.exec("BEGIN IMMEDIATE;"); !s) return finish_schema_transaction(connection, s);
  auto outcome = finish_schema_transaction(connection, create_schema_from_pieces(connection, target, pieces));
  if (!outcome) return outcome;
  return connection.exec("PRAGMA journal_mode = WAL;");
}

StoreResult<Connection> build_reference_schema() { return build_reference(kReferencePassphrase, kCurrentSchemaVersion); }

StoreResult<Connection> build_version_reference(std::int64_t version) {
  return build_reference(kVersionCheckPassphrase, version);
}

StoreStatus check_schema_matches_version(Connection& connection, std::int64_t version) {
  auto current = read_user_version(connection);
  if (!current) return fail(current.error());
  if (*current != version) return obsolete();
  auto index = claim_run_index_state(connection);
  if (!index) return obsolete();
  if (*index) return {};
  auto reference = build_reference(kVersionCheckPassphrase, version);
  if (!reference) return fail(reference.error());
  auto same = compare_with_reference_schema(connection, *reference);
  if (!same) return obsolete();
  return {};
}

StoreResult<bool> migrate_to_current(Connection& connection, bool existing_file, std::int64_t expected_version) {
  auto version = read_user_version(connection);
  if (!version) return fail(version.error());
  if (*version == 0) {
    if (expected_version == kCurrentSchemaVersion && !existing_file) {
      if (auto s = initialize_empty_workspace(connection, kCurrentSchemaVersion); !s) return fail(s.error());
      return false;
    }
    return fail(StoreErrorKind::workspace_schema_obsolete);
  }
  if (*version != expected_version) return fail(StoreErrorKind::workspace_schema_obsolete);

  auto index = claim_run_index_state(connection);
  if (!index) return fail(index.error());
  if (!*index) {
    if (auto s = connection.exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
    StoreStatus repaired = [&]() -> StoreStatus {
      auto again = read_user_version(connection);
      if (!again) return fail(again.error());
      if (*again != kCurrentSchemaVersion) return obsolete();
      auto reference = build_reference_schema();
      if (!reference) return fail(reference.error());
      if (auto s = repair_claim_run_index(connection, *reference); !s) return s;
      if (auto s = foreign_key_check(connection); !s) return s;
      return connection.exec("COMMIT");
    }();  // the reference database is dropped here in every case
    if (!repaired) {
      if (!connection.autocommit()) (void)connection.exec("ROLLBACK");
      return fail(repaired.error());
    }
  }

  if (auto s = connection.exec("PRAGMA journal_mode = WAL;"); !s) return fail(s.error());
  if (auto s = connection.exec("BEGIN IMMEDIATE;"); !s) return fail(s.error());
  bool inserted_rows = false;
  auto outcome = finish_schema_transaction(connection, run_ensure_chain(connection, inserted_rows));
  if (!outcome) return fail(outcome.error());
  return inserted_rows;
}

}  // namespace velk::graph
