#include "velk-graph/src/sources/archive_rows.h"

#include <algorithm>
#include <array>
#include <limits>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 3> kEvidenceTexts = {"not_materialized", "rebuild_required", "complete"};

constexpr std::string_view kArtifactCountSql =
    "SELECT COUNT(*) FROM artifact_blob artifact WHERE artifact.source_family = 'archive'";

// The evidence rules, first match wins: an archive never materialized; an
// address-book count that disagrees with the observed address-book
// identities; an empty archive that was imported; no observed messages; an
// observed message without complete current evidence.
constexpr std::string_view kArtifactPageSql =
    "SELECT artifact.id, artifact.content_hash, artifact.byte_size, artifact.state, artifact.created_at, "
    "artifact.chats_count, artifact.messages_count, artifact.identities_count, COUNT(attempt.id), "
    "COALESCE(SUM(attempt.state = 'completed'), 0), COALESCE(SUM(attempt.state = 'duplicate'), 0), "
    "COALESCE(SUM(attempt.state = 'failed'), 0), MAX(attempt.selected_at), MAX(attempt.completed_at), "
    "CASE "
    "WHEN artifact.address_book_observation_count < 0 THEN 'not_materialized' "
    "WHEN artifact.address_book_observation_count > 0 AND artifact.address_book_observation_count <> (SELECT "
    "COUNT(*) FROM identity_artifact_observation observed JOIN source_identity identity ON identity.id = "
    "observed.identity_id JOIN source_account account ON account.id = identity.account_id WHERE "
    "observed.artifact_id = artifact.id AND account.platform = 'address_book') THEN 'rebuild_required' "
    "WHEN artifact.messages_count = 0 AND EXISTS (SELECT 1 FROM artifact_import_attempt done WHERE "
    "done.artifact_id = artifact.id AND done.state IN ('completed','duplicate')) THEN 'complete' "
    "WHEN NOT EXISTS (SELECT 1 FROM message_artifact_observation observed WHERE observed.artifact_id = "
    "artifact.id) THEN 'not_materialized' "
    "WHEN EXISTS (SELECT 1 FROM message_artifact_observation observed JOIN message ON message.id = "
    "observed.message_id LEFT JOIN message_revision revision ON revision.id = message.current_revision_id "
    "WHERE observed.artifact_id = artifact.id AND (revision.id IS NULL OR revision.evidence_status <> "
    "'complete')) THEN 'rebuild_required' "
    "ELSE 'complete' END, artifact.source_family "
    "FROM artifact_blob artifact LEFT JOIN artifact_import_attempt attempt ON attempt.artifact_id = artifact.id "
    "WHERE artifact.source_family = 'archive' GROUP BY artifact.id ORDER BY artifact.created_at DESC, "
    "artifact.id DESC LIMIT ?1 OFFSET ?2";

constexpr std::string_view kAttemptCountSql =
    "SELECT COUNT(*) FROM artifact_import_attempt attempt JOIN artifact_blob artifact ON artifact.id = "
    "attempt.artifact_id WHERE artifact.source_family = 'archive' AND (?1 IS NULL OR attempt.artifact_id = ?1)";

constexpr std::string_view kAttemptPageSql =
    "SELECT attempt.id, attempt.artifact_id, attempt.selected_at, attempt.completed_at, attempt.state, "
    "attempt.duplicate, artifact.source_family, artifact.state, attempt.committed_records "
    "FROM artifact_import_attempt attempt JOIN artifact_blob artifact ON artifact.id = attempt.artifact_id "
    "WHERE artifact.source_family = 'archive' AND (?1 IS NULL OR attempt.artifact_id = ?1) "
    "ORDER BY attempt.selected_at DESC, attempt.id DESC LIMIT ?2 OFFSET ?3";

constexpr std::string_view kFileCountsSql =
    "SELECT file.file_name, file.file_kind, (SELECT COUNT(*) FROM source_artifact_row row WHERE "
    "row.artifact_id = file.artifact_id AND row.file_name = file.file_name) "
    "FROM source_artifact_file file WHERE file.artifact_id = ?1 AND file.file_name > COALESCE(?2, '') "
    "ORDER BY file.file_name LIMIT ?3";

constexpr std::string_view kSourceRowsSql =
    "SELECT row.id, row.file_name, file.file_kind, row.row_number, row.fields_json, row.semantic_kind, "
    "subject.public_id, object.public_id, row.occurred_at, row.search_text "
    "FROM source_artifact_row row JOIN source_artifact_file file ON file.artifact_id = row.artifact_id AND "
    "file.file_name = row.file_name LEFT JOIN source_identity subject ON subject.id = row.subject_identity_id "
    "LEFT JOIN source_identity object ON object.id = row.object_identity_id "
    "WHERE row.artifact_id = ?1 AND (?2 IS NULL OR row.file_name = ?2) AND row.id > ?3 ORDER BY row.id LIMIT ?4";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A column that must not be negative; a negative value is a conversion error
// of the column, as an unsigned read would report it.
StoreResult<std::uint64_t> unsigned_column(const Statement& row, int index) {
  auto value = row_columns::int64(row, index);
  if (!value) return fail(value.error());
  if (*value < 0) {
    return fail(StoreError::with_detail(StoreErrorKind::database_error, "IntegralValueOutOfRange",
                                        "column " + std::to_string(index) + " holds a negative value"));
  }
  return static_cast<std::uint64_t>(*value);
}

StoreResult<EvidenceCompleteness> read_evidence(const Statement& row, int index) {
  auto text = row_columns::text(row, index);
  if (!text) return fail(text.error());
  for (std::size_t i = 0; i < kEvidenceTexts.size(); ++i) {
    if (kEvidenceTexts[i] == *text) return static_cast<EvidenceCompleteness>(i);
  }
  return fail(StoreError::with_detail(StoreErrorKind::database_error, "InvalidEvidenceCompleteness",
                                      "evidence completeness outside its set"));
}

StoreResult<ArtifactHistoryRow> read_artifact_row(const Statement& row) {
  ArtifactHistoryRow out;
  auto id = row_columns::text(row, 0);
  if (!id) return fail(id.error());
  auto hash = row_columns::optional_text(row, 1);
  if (!hash) return fail(hash.error());
  auto state = row_columns::text(row, 3);
  if (!state) return fail(state.error());
  std::int64_t* plain[] = {&out.byte_size, &out.created_at, &out.chats_count, &out.messages_count,
                           &out.identities_count};
  const int plain_columns[] = {2, 4, 5, 6, 7};
  for (int i = 0; i < 5; ++i) {
    auto value = row_columns::int64(row, plain_columns[i]);
    if (!value) return fail(value.error());
    *plain[i] = *value;
  }
  std::uint64_t* counts[] = {&out.attempts_total, &out.completed_attempts, &out.duplicate_attempts,
                             &out.failed_attempts};
  for (int i = 0; i < 4; ++i) {
    auto value = row_columns::count(row, 8 + i);
    if (!value) return fail(value.error());
    *counts[i] = *value;
  }
  auto selected = row_columns::optional_int64(row, 12);
  if (!selected) return fail(selected.error());
  auto completed = row_columns::optional_int64(row, 13);
  if (!completed) return fail(completed.error());
  auto evidence = read_evidence(row, 14);
  if (!evidence) return fail(evidence.error());
  auto family = row_columns::text(row, 15);
  if (!family) return fail(family.error());
  out.id = std::move(*id);
  out.content_hash = std::move(*hash);
  out.state = std::move(*state);
  out.last_selected_at = *selected;
  out.last_completed_at = *completed;
  out.evidence_completeness = *evidence;
  out.source_family = std::move(*family);
  return out;
}

StoreResult<ImportAttemptRow> read_attempt_row(const Statement& row) {
  ImportAttemptRow out;
  auto id = row_columns::text(row, 0);
  if (!id) return fail(id.error());
  auto artifact_id = row_columns::text(row, 1);
  if (!artifact_id) return fail(artifact_id.error());
  auto selected = row_columns::int64(row, 2);
  if (!selected) return fail(selected.error());
  auto completed = row_columns::optional_int64(row, 3);
  if (!completed) return fail(completed.error());
  auto state = row_columns::text(row, 4);
  if (!state) return fail(state.error());
  auto duplicate = row_columns::flag(row, 5);
  if (!duplicate) return fail(duplicate.error());
  auto family = row_columns::text(row, 6);
  if (!family) return fail(family.error());
  auto artifact_state = row_columns::text(row, 7);
  if (!artifact_state) return fail(artifact_state.error());
  auto committed = row_columns::count(row, 8);
  if (!committed) return fail(committed.error());
  out.id = std::move(*id);
  out.artifact_id = std::move(*artifact_id);
  out.selected_at = *selected;
  out.completed_at = *completed;
  out.state = std::move(*state);
  out.duplicate = *duplicate;
  out.artifact_source_family = std::move(*family);
  out.artifact_state = std::move(*artifact_state);
  out.committed_records = *committed;
  return out;
}

StoreResult<SourceRow> read_source_row(const Statement& row) {
  SourceRow out;
  auto id = unsigned_column(row, 0);
  if (!id) return fail(id.error());
  auto file_name = row_columns::text(row, 1);
  if (!file_name) return fail(file_name.error());
  auto file_kind = row_columns::text(row, 2);
  if (!file_kind) return fail(file_kind.error());
  auto row_number = unsigned_column(row, 3);
  if (!row_number) return fail(row_number.error());
  auto fields = row_columns::text(row, 4);
  if (!fields) return fail(fields.error());
  auto semantic = row_columns::text(row, 5);
  if (!semantic) return fail(semantic.error());
  auto subject = row_columns::optional_text(row, 6);
  if (!subject) return fail(subject.error());
  auto object = row_columns::optional_text(row, 7);
  if (!object) return fail(object.error());
  auto occurred = row_columns::optional_int64(row, 8);
  if (!occurred) return fail(occurred.error());
  auto search = row_columns::optional_text(row, 9);
  if (!search) return fail(search.error());
  out.id = *id;
  out.file_name = std::move(*file_name);
  out.file_kind = std::move(*file_kind);
  out.row_number = *row_number;
  out.fields_json = std::move(*fields);
  out.semantic_kind = std::move(*semantic);
  out.subject_identity_public_id = std::move(*subject);
  out.object_identity_public_id = std::move(*object);
  out.occurred_at = *occurred;
  out.search_text = std::move(*search);
  return out;
}

std::uint64_t text_bytes(const SourceRow& row) {
  auto optional_size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  return row.file_name.size() + row.file_kind.size() + row.fields_json.size() + row.semantic_kind.size() +
         optional_size(row.subject_identity_public_id) + optional_size(row.object_identity_public_id) +
         optional_size(row.search_text);
}

StoreResult<std::uint64_t> count_value(StoreResult<std::int64_t> value) {
  if (!value) return fail(value.error());
  return *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
}

}  // namespace

std::string_view evidence_completeness_text(EvidenceCompleteness value) {
  return kEvidenceTexts[static_cast<std::size_t>(value)];
}

std::optional<std::string> parse_artifact_id(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (text.size() > kUrnPrefix.size() && text.substr(0, kUrnPrefix.size()) == kUrnPrefix) {
    text.remove_prefix(kUrnPrefix.size());
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_position != (text[i] == '-')) return std::nullopt;
      if (!dash_position) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits = std::string(text);
  } else {
    return std::nullopt;
  }
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int value = hex_value(digits[i]);
    if (value < 0) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back("0123456789abcdef"[value]);
  }
  return out;
}

bool is_valid_source_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxSourceFileNameBytes) return false;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      length = 4;
    } else {
      return false;
    }
    if (i + length > name.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code <= 0x1F || code == '/' || code == '\\' || (code >= 0x7F && code <= 0x9F)) return false;
    i += length;
  }
  return true;
}

StoreResult<ArtifactHistory> load_artifact_history(const Store& store, std::uint64_t page, std::uint64_t page_size) {
  const std::uint64_t size = std::clamp<std::uint64_t>(page_size, 1, kMaxArtifactHistoryPageSize);
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (page > kMaxOffset / size) return fail(StoreErrorKind::record_limit);
  const auto offset = static_cast<std::int64_t>(page * size);
  const auto limit = static_cast<std::int64_t>(size);

  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  Connection& conn = **connection;
  ArtifactHistory out;

  auto artifacts_total = count_value(conn.query_int64(kArtifactCountSql));
  if (!artifacts_total) return fail(artifacts_total.error());
  out.artifacts_total = *artifacts_total;

  auto artifacts = conn.cached(kArtifactPageSql);
  if (!artifacts) return fail(artifacts.error());
  if (auto b = artifacts->bind_all(limit, offset); !b) return fail(b.error());
  while (true) {
    auto step = artifacts->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    auto row = read_artifact_row(*artifacts);
    if (!row) return fail(row.error());
    out.artifacts.push_back(std::move(*row));
  }

  const std::optional<std::string> every_artifact;
  auto attempts_total = count_value(conn.query_int64(kAttemptCountSql, every_artifact));
  if (!attempts_total) return fail(attempts_total.error());
  out.attempts_total = *attempts_total;

  auto attempts = conn.cached(kAttemptPageSql);
  if (!attempts) return fail(attempts.error());
  if (auto b = attempts->bind_all(every_artifact, limit, offset); !b) return fail(b.error());
  while (true) {
    auto step = attempts->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    auto row = read_attempt_row(*attempts);
    if (!row) return fail(row.error());
    out.attempts.push_back(std::move(*row));
  }
  return out;
}

StoreResult<SourceFileCountPage> list_source_file_counts(const Store& store, std::string_view artifact_id,
                                                         const std::optional<std::string>& after_file_name) {
  const auto id = parse_artifact_id(artifact_id);
  if (!id) return fail(StoreErrorKind::invalid_selection);
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto stmt = (*connection)->cached(kFileCountsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(*id, after_file_name, static_cast<std::int64_t>(kSourceFileCountPageSize + 1)); !b) {
    return fail(b.error());
  }
  SourceFileCountPage out;
  bool more = false;
  while (true) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    if (out.files.size() == kSourceFileCountPageSize) {
      more = true;
      break;
    }
    auto name = row_columns::text(*stmt, 0);
    if (!name) return fail(name.error());
    auto kind = row_columns::text(*stmt, 1);
    if (!kind) return fail(kind.error());
    auto rows = row_columns::count(*stmt, 2);
    if (!rows) return fail(rows.error());
    out.files.push_back(SourceFileCount{std::move(*name), std::move(*kind), *rows});
  }
  if (more) out.next_after_file_name = out.files.back().file_name;
  return out;
}

StoreResult<SourceRowPage> list_source_rows(const Store& store, std::string_view artifact_id,
                                            std::string_view file_name, std::optional<std::int64_t> after_id,
                                            std::uint32_t limit) {
  const auto id = parse_artifact_id(artifact_id);
  if (!id) return fail(StoreErrorKind::invalid_selection);
  if (!is_valid_source_file_name(file_name)) return fail(StoreErrorKind::invalid_selection);
  if (limit < 1 || limit > kMaxSourceRowLimit) return fail(StoreErrorKind::invalid_selection);
  if (after_id && *after_id < 0) return fail(StoreErrorKind::invalid_selection);
  const std::int64_t cursor = after_id.value_or(0);

  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto stmt = (*connection)->cached(kSourceRowsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(*id, file_name, cursor, static_cast<std::int64_t>(limit) + 1); !b) {
    return fail(b.error());
  }
  SourceRowPage out;
  std::uint64_t total_bytes = 0;
  bool rows_left = false;
  while (true) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    if (out.rows.size() == limit) {
      rows_left = true;
      break;
    }
    auto row = read_source_row(*stmt);
    if (!row) return fail(row.error());
    const std::uint64_t bytes = text_bytes(*row);
    if (!out.rows.empty() && total_bytes + bytes > kSourceRowPageTextBytes) {
      rows_left = true;
      break;
    }
    total_bytes += bytes;
    out.rows.push_back(std::move(*row));
  }
  if (rows_left) out.next_after_id = static_cast<std::int64_t>(out.rows.back().id);
  return out;
}

}  // namespace velk::graph
