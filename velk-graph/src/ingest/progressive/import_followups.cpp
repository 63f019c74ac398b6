#include "velk-graph/src/ingest/progressive/import_followups.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "velk-graph/src/layers/group_tier_layers.h"
#include "velk-graph/src/storage/budgeted_write.h"
#include "velk-graph/src/storage/content_digest.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/writer_lock.h"

namespace velk::graph {

StoreResult<std::int64_t> max_message_revision_id(Connection& connection) {
  return connection.query_int64("SELECT COALESCE(MAX(id), 0) FROM message_revision");
}

StoreResult<std::int64_t> request_profile_recompute_after_import(Connection& connection,
                                                                 std::int64_t noted_revision_id, std::int64_t now) {
  auto any = connection.query_bool("SELECT EXISTS(SELECT 1 FROM profile_snapshot)");
  if (!any) return fail(any.error());
  if (!*any) return 0;
  if (auto s = connection.execute(
          "INSERT INTO profile_recompute_request(person_id, reason, state, enqueued_at, updated_at) "
          "SELECT DISTINCT identity.person_id, 'synchronized_messages', 'pending', ?2, ?2 "
          "FROM message_revision revision JOIN message m ON m.id = revision.message_id "
          "JOIN source_identity identity ON identity.id = m.author_identity_id "
          "WHERE revision.is_current = 1 AND revision.id > ?1 AND identity.is_owner = 0 "
          "AND identity.person_id IS NOT NULL "
          "AND EXISTS(SELECT 1 FROM profile_snapshot snapshot WHERE snapshot.person_id = identity.person_id) "
          "ON CONFLICT(person_id) DO UPDATE SET state = 'pending', reason = excluded.reason, "
          "updated_at = excluded.updated_at WHERE profile_recompute_request.state = 'running'",
          noted_revision_id, now);
      !s) {
    return fail(s.error());
  }
  return connection.changes();
}

std::vector<std::string> import_warnings(bool unknown_fields_preserved, bool unknown_chat_types_observed,
                                         bool address_book_rows_without_phone_skipped) {
  std::vector<std::string> warnings;
  if (unknown_fields_preserved) warnings.emplace_back("unknown_fields_preserved_in_artifact");
  if (unknown_chat_types_observed) warnings.emplace_back("unknown_chat_types_observed");
  if (address_book_rows_without_phone_skipped) warnings.emplace_back("address_book_rows_without_phone_skipped");
  return warnings;
}

bool is_plain_database_busy(const StoreError& error) {
  return error.kind == StoreErrorKind::database_error && error.source &&
         error.source->type == ErrorSource::Type::engine && error.source->extended_code == SQLITE_BUSY;
}

StoreResult<std::uint64_t> seek_artifact_reader(ArtifactReaderPosition& reader, SeekFrom from, std::int64_t offset) {
  const auto invalid = [] { return fail(StoreError::with_detail(StoreErrorKind::io_error, "InvalidInput",
                                                               "invalid artifact seek")); };
  std::uint64_t base = 0;
  if (from == SeekFrom::start) {
    if (offset < 0) return invalid();
  } else {
    base = from == SeekFrom::end ? reader.length : reader.position;
  }
  std::uint64_t target = 0;
  if (offset >= 0) {
    const auto step = static_cast<std::uint64_t>(offset);
    if (base > std::numeric_limits<std::uint64_t>::max() - step) return invalid();
    target = base + step;
  } else {
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (back > base) return invalid();
    target = base - back;
  }
  if (target > reader.length) return invalid();
  reader.position = target;
  return target;
}

StoreResult<std::uint64_t> count_account_identities(const Store& store, std::int64_t account_id) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto n = (*conn)->query_int64("SELECT COUNT(*) FROM source_identity WHERE account_id = ?1", account_id);
  if (!n) return fail(n.error());
  return *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
}

StoreResult<RevisionEvidenceCounts> count_current_revision_evidence(const Store& store) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto row = (*conn)->query_row(
      "SELECT SUM(CASE WHEN evidence_status = 'complete' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN evidence_status = 'rebuild_required' THEN 1 ELSE 0 END) FROM message_revision "
      "WHERE is_current = 1");
  if (!row) return fail(row.error());
  auto count = [&](int column) -> std::uint64_t {
    if (row->column_is_null(column)) return 0;
    const std::int64_t v = row->column_int64(column);
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  };
  return RevisionEvidenceCounts{count(0), count(1)};
}

StoreStatus ensure_group_layers_current(const Store& store, std::int64_t now,
                                        std::span<const CancellationToken> flags) {
  {
    auto conn = store.connection();
    if (!conn) return fail(conn.error());
    auto current = (*conn)->query_bool(
        "SELECT EXISTS ( SELECT 1 FROM derived_layer_state state WHERE state.layer = 'person_group_aggregate' "
        "AND state.version = ?1 AND state.source_change_seq = (SELECT seq FROM source_change_state "
        "WHERE id = 'default') )",
        kPersonGroupLayerVersion);
    if (!current) return fail(current.error());
    if (*current) return {};
  }
  return rebuild_group_tier_layers(store, now, flags);
}

StoreStatus delete_source_import_job(const Store& store, std::string_view job_id) {
  return write_within_budget(store, kJobDeleteBudget, [&](Connection& conn) -> StoreStatus {
    auto deleted = conn.execute("DELETE FROM source_import_job WHERE id = ?1", job_id);
    if (!deleted) return fail(deleted.error());
    return {};
  });
}

QuotedKeyMatch contains_quoted_key(std::span<const std::uint8_t> bytes, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const std::string_view haystack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto at = haystack.find(quoted);
  if (at == std::string_view::npos) return {};
  return QuotedKeyMatch{true, at};
}

std::string telegram_probe_schema_fingerprint(const std::vector<std::string>& sections,
                                              const std::vector<std::string>& chat_kinds) {
  Blake3Digest digest;
  digest.update(std::string_view("telegram-probe-schema-v1")).update_byte(0);
  for (const auto& section : sections) digest.update(section).update_byte(0);
  digest.update_byte(0xFF);
  for (const auto& kind : chat_kinds) digest.update(kind).update_byte(0);
  return digest.finish_hex().substr(0, 16);
}

}  // namespace velk::graph
