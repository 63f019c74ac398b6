#include "velk-graph/src/ingest/artifacts/artifact_store.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <limits>

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/content_digest.h"
#include "velk-graph/src/storage/saturating_add.h"

namespace velk::graph {
namespace {

bool all_hex(std::string_view text) {
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

std::uint64_t non_negative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace

StoreResult<std::int64_t> delete_artifact_chunk_batch(Connection& connection, std::string_view artifact_id) {
  if (auto s = connection.execute(
          "DELETE FROM artifact_blob_chunk WHERE artifact_id = ?1 AND ordinal IN (SELECT ordinal FROM "
          "artifact_blob_chunk WHERE artifact_id = ?1 ORDER BY ordinal LIMIT ?2)",
          artifact_id, kArtifactDeleteBatch);
      !s) {
    return fail(s.error());
  }
  return connection.changes();
}

StoreStatus delete_artifact_on_connection(Connection& connection, std::string_view artifact_id) {
  if (!connection.autocommit()) return fail(StoreErrorKind::internal_error);
  for (;;) {
    auto deleted = delete_artifact_chunk_batch(connection, artifact_id);
    if (!deleted) return fail(deleted.error());
    if (*deleted == 0) break;
  }
  return connection.execute("DELETE FROM artifact_blob WHERE id = ?1", artifact_id);
}

StoreStatus delete_artifact(const Store& store, std::string_view artifact_id) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  return delete_artifact_on_connection(**conn, artifact_id);
}

bool is_uuid_text(std::string_view text) {
  if (text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() == 32) return all_hex(text);
  if (text.size() != 36) return false;
  for (std::size_t at : {8u, 13u, 18u, 23u})
    if (text[at] != '-') return false;
  return all_hex(text.substr(0, 8)) && all_hex(text.substr(9, 4)) && all_hex(text.substr(14, 4)) &&
         all_hex(text.substr(19, 4)) && all_hex(text.substr(24, 12));
}

StoreResult<ArtifactVerification> verify_artifact_chunks(const Store& store, std::string_view artifact_id) {
  if (artifact_id.size() > 64 || !is_uuid_text(artifact_id)) return fail(StoreErrorKind::invalid_selection);
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  ArtifactVerification result;
  result.artifact_id = std::string(artifact_id);
  {
    auto stmt = (*conn)->prepare("SELECT content_hash, byte_size FROM artifact_blob WHERE id = ?1 AND state = 'ready'");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(artifact_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(StoreErrorKind::invalid_selection);
    result.content_hash = stmt->column_text(0);
    result.expected_bytes = std::max<std::int64_t>(stmt->column_int64(1), 0);
  }
  Blake3Digest digest;
  std::int64_t expected_ordinal = 0;
  auto stmt = (*conn)->prepare("SELECT ordinal, data FROM artifact_blob_chunk WHERE artifact_id = ?1 ORDER BY ordinal");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(artifact_id); !b) return fail(b.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt->handle(), 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt->handle(), 1));
    if (stmt->column_int64(0) != expected_ordinal || size == 0) result.chunks_contiguous = false;
    if (expected_ordinal < std::numeric_limits<std::int64_t>::max()) ++expected_ordinal;
    result.observed_chunks = saturating_add(result.observed_chunks, 1);
    result.observed_bytes = saturating_add(result.observed_bytes, size);
    if (size > 0) digest.update(std::span<const std::uint8_t>(data, size));
  }
  result.hash_matches = result.content_hash && *result.content_hash == digest.finish_hex();
  result.size_matches = result.observed_bytes == static_cast<std::uint64_t>(result.expected_bytes);
  result.corrupt = !(result.hash_matches && result.size_matches && result.chunks_contiguous);
  result.verified_at = unix_now_secs();
  return result;
}

StoreResult<ArtifactMessageSummary> read_artifact_message_summary(Connection& connection,
                                                                  std::string_view artifact_id) {
  auto row = connection.query_row(
      "SELECT artifact.content_hash, artifact.created_at, (SELECT COUNT(*) FROM message_artifact_observation observed "
      "WHERE observed.artifact_id = artifact.id) FROM artifact_blob artifact WHERE artifact.id = ?1",
      artifact_id);
  if (!row) return fail(row.error());
  return ArtifactMessageSummary{row->column_text(0), row->column_int64(1), row->column_int64(2)};
}

StoreResult<bool> evaluate_artifact_evidence_completeness(Connection& connection, std::string_view artifact_id) {
  return connection.query_bool(
      "SELECT CASE "
      "WHEN b.source_family = 'archive' AND (b.address_book_observation_count < 0 "
      "OR (b.address_book_observation_count > 0 AND b.address_book_observation_count <> "
      "(SELECT COUNT(*) FROM identity_artifact_observation seen JOIN source_identity i ON i.id = seen.identity_id "
      "JOIN source_account a ON a.id = i.account_id WHERE seen.artifact_id = b.id AND a.platform = 'address_book'))) "
      "THEN 0 "
      "WHEN EXISTS(SELECT 1 FROM message_artifact_observation observed JOIN message m ON m.id = observed.message_id "
      "LEFT JOIN message_revision r ON r.id = m.current_revision_id WHERE observed.artifact_id = b.id "
      "AND (r.id IS NULL OR r.evidence_status <> 'complete')) THEN 0 "
      "WHEN (SELECT platform FROM source_account WHERE id = b.account_id) = 'whatsapp' THEN "
      "(b.identities_count = (SELECT COUNT(*) FROM identity_artifact_observation WHERE artifact_id = b.id) "
      "AND b.chats_count = (SELECT COUNT(*) FROM chat_artifact_observation WHERE artifact_id = b.id) "
      "AND b.messages_count = (SELECT COUNT(*) FROM message_artifact_observation WHERE artifact_id = b.id) "
      "AND b.whatsapp_calls_count = (SELECT COUNT(*) FROM whatsapp_call_artifact_observation WHERE artifact_id = b.id)) "
      "ELSE 1 END FROM artifact_blob b WHERE b.id = ?1",
      artifact_id);
}

StoreResult<std::optional<bool>> artifact_evidence_completeness(Connection& connection,
                                                                std::string_view artifact_id) {
  auto finished = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM artifact_import_attempt WHERE artifact_id = ?1 AND state IN ('completed', "
      "'duplicate'))",
      artifact_id);
  if (!finished) return fail(finished.error());
  if (!*finished) return std::optional<bool>{};
  auto complete = evaluate_artifact_evidence_completeness(connection, artifact_id);
  if (!complete) return fail(complete.error());
  return std::optional<bool>(*complete);
}

std::string selected_snapshot_query(SnapshotAccount account) {
  const std::string_view expression =
      account == SnapshotAccount::call_replay_target ? "target.account_id" : "a.id";
  std::string sql = "SELECT b.id\n  FROM artifact_blob b\n WHERE b.account_id=";
  sql += expression;
  sql +=
      "\n   AND b.state='ready'\n   AND b.source_family='archive'\n"
      "   AND (b.telegram_has_frequent_contacts=1 OR (\n"
      "        b.telegram_has_frequent_contacts IS NULL AND b.telegram_call_metadata_checked=0))\n"
      "   AND b.telegram_call_replay_failure_version IS NOT ";
  sql += std::to_string(kTelegramCallReplayVersion);
  sql +=
      "\n   AND (b.telegram_call_metadata_checked=1 OR EXISTS (\n"
      "        SELECT 1 FROM artifact_import_attempt attempt\n"
      "         WHERE attempt.artifact_id=b.id AND attempt.state IN ('completed','duplicate')))\n"
      " ORDER BY (SELECT max(span.max_occurred_at) FROM archive_chat_range span WHERE span.artifact_id=b.id) DESC,\n"
      "          b.content_hash\n LIMIT 1";
  return sql;
}

StoreResult<ImportSummary> duplicate_import_summary(const Store& store, std::string_view artifact_id,
                                                    std::string_view attempt_id) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(
      "SELECT chats_count, messages_count, identities_count, unknown_fields, unknown_chat_types FROM artifact_blob "
      "WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(artifact_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(StoreErrorKind::database_error);
  ImportSummary summary;
  summary.attempt_id = std::string(attempt_id);
  summary.artifact_id = std::string(artifact_id);
  summary.warnings = {"exact_duplicate_reused"};
  summary.chats_processed = non_negative(stmt->column_int64(0));
  summary.messages_processed = non_negative(stmt->column_int64(1));
  summary.identities_found = non_negative(stmt->column_int64(2));
  summary.unknown_fields = non_negative(stmt->column_int64(3));
  summary.unknown_chat_types = non_negative(stmt->column_int64(4));
  summary.duplicate = true;
  summary.unknown_present = summary.unknown_fields > 0 || summary.unknown_chat_types > 0;
  return summary;
}

StoreResult<std::optional<std::string>> StoreChunkSource::fetch(std::string_view artifact_id,
                                                                std::uint64_t ordinal) {
  if (ordinal > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::optional<std::string>{};
  }
  auto conn = store_.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->cached("SELECT data FROM artifact_blob_chunk WHERE artifact_id = ?1 AND ordinal = ?2");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(artifact_id, static_cast<std::int64_t>(ordinal)); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt->handle(), 0));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt->handle(), 0));
  return std::optional<std::string>(size == 0 ? std::string() : std::string(data, size));
}

std::unique_ptr<import_sink::ArtifactChunkReader> new_artifact_chunk_reader(const Store& store,
                                                                            std::string artifact_id,
                                                                            CancelFlags flags) {
  return import_sink::new_artifact_chunk_reader(std::make_shared<StoreChunkSource>(store), std::move(artifact_id),
                                                std::move(flags));
}

StoreResult<ArtifactRange> open_artifact_range(ArtifactHandle artifact, std::uint64_t offset, std::uint64_t length) {
  if (offset > std::numeric_limits<std::uint64_t>::max() - length || offset + length > artifact.byte_size) {
    return fail(StoreError::with_detail(StoreErrorKind::io_error, "InvalidInput", "invalid artifact range"));
  }
  return ArtifactRange{std::move(artifact), offset, length, 0, {}};
}

StoreError cancelled_or(StoreError error, const CancelFlags& flags) {
  if (import_sink::any_cancelled(flags)) return StoreError::make(StoreErrorKind::cancelled);
  return error;
}

StoreError report_import_sqlite_failure(StoreError error) {
  if (error.source && error.source->type == ErrorSource::Type::engine) {
    std::fprintf(stderr, "velk-import-failure source=telegram stage=batch sqlite_extended_code=%d\n",
                 error.source->extended_code);
  }
  return error;
}

}  // namespace velk::graph
