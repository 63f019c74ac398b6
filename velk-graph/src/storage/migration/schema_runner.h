#pragma once
// The schema runner: creating the schema of an empty database at any version
// from 231 to 272, keeping a version-272 file in shape at every open (the
// ensure chain), and telling whether a file has exactly the schema of its
// version. Every schema change runs in one BEGIN IMMEDIATE transaction; a
// failure leaves the file as it was.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/creation_sequence.h"

namespace velk::graph {

inline constexpr std::int64_t kCurrentSchemaVersion = 272;
inline constexpr std::int64_t kOldestCreatableVersion = 231;
inline constexpr std::string_view kClaimRunIndexSql =
    "CREATE INDEX intelligence_claim_run ON intelligence_claim(run_id,id)";

// Accepts only a file at `expected_version` or a new empty one (when
// `existing_file` is false), repairs the optional claim-run index, then runs
// the ensure chain. True when a singleton default row had to be inserted.
StoreResult<bool> migrate_to_current(Connection& connection, bool existing_file, std::int64_t expected_version);

// Builds the schema of `target` inside the caller's transaction (foreign keys
// off). Writes user_version.
StoreStatus create_schema_at_version(Connection& connection, std::int64_t target);
// The same from a given sequence of pieces (the fixed one above is
// `creation_pieces()`); lets tests drive the runner with a small schema.
StoreStatus create_schema_from_pieces(Connection& connection, std::int64_t target,
                                      std::span<const CreationPiece> pieces);

// Creates the schema of `target` in an empty database in its own transaction.
StoreStatus initialize_empty_workspace(Connection& connection, std::int64_t target);
StoreStatus initialize_empty_workspace_from_pieces(Connection& connection, std::int64_t target,
                                                   std::span<const CreationPiece> pieces);

// Success when the file's schema is exactly the schema built for `version`.
StoreStatus check_schema_matches_version(Connection& connection, std::int64_t version);

// A new in-memory database holding the version-272 schema.
StoreResult<Connection> build_reference_schema();
// A new in-memory database holding the schema of `version`.
StoreResult<Connection> build_version_reference(std::int64_t version);

StoreResult<std::int64_t> read_user_version(Connection& connection);
// True when the canonical claim-run index is present, false when absent;
// "schema_error" for any other object of that name.
StoreResult<bool> claim_run_index_state(Connection& connection);
StoreStatus repair_claim_run_index(Connection& connection, Connection& reference);
// "schema_error" when any foreign-key violation exists.
StoreStatus foreign_key_check(Connection& connection);
// Inserts each missing singleton default row; true when any was inserted.
StoreResult<bool> ensure_singleton_rows(Connection& connection);
// Tables whose singleton default row is still missing.
StoreResult<std::vector<std::string>> missing_singleton_rows(Connection& connection);
// COMMIT on success, ROLLBACK (its failure ignored) otherwise; then foreign
// keys back on.
StoreStatus finish_schema_transaction(Connection& connection, StoreStatus outcome);

}  // namespace velk::graph
