#include "velk-graph/src/people_search/evidence_resolution.h"

#include <nlohmann/json.hpp>

#include "velk-graph/src/passage/evidence_passage.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph::people_search {
namespace {

// From a wanted list to the current, complete revision with its message,
// chat, author and account; the two key kinds differ only in how the
// revision is found.
constexpr std::string_view kResolveTail =
    " CROSS JOIN message ON message.id=revision.message_id AND message.current_revision_id=revision.id"
    " CROSS JOIN chat ON chat.id=message.chat_id"
    " LEFT JOIN source_identity author ON author.id=message.author_identity_id"
    " LEFT JOIN source_account account ON account.id=chat.account_id"
    " WHERE revision.is_current=1 AND revision.evidence_status='complete'";

const std::string& chunk_resolve_sql() {
  static const std::string sql =
      "SELECT wanted.value, revision.id, author.person_id, chat.direct_peer_identity_id IS NOT NULL, account.platform "
      "FROM json_each(?1) wanted CROSS JOIN evidence_embedding_chunk chunk ON chunk.id=wanted.value "
      "CROSS JOIN context_unit unit ON unit.unit_key=chunk.id AND unit.stale=0 "
      "CROSS JOIN message_revision revision ON revision.id=chunk.revision_id" +
      std::string(kResolveTail);
  return sql;
}

const std::string& revision_resolve_sql() {
  static const std::string sql =
      "SELECT 'evidence-revision:' || revision.id, revision.id, author.person_id, "
      "chat.direct_peer_identity_id IS NOT NULL, account.platform "
      "FROM json_each(?1) wanted CROSS JOIN message_revision revision ON revision.id=wanted.value" +
      std::string(kResolveTail);
  return sql;
}

StoreStatus collect(Connection& connection, const std::string& sql, const std::string& batch,
                    std::unordered_map<std::string, ResolvedEvidence>& out) {
  auto stmt = connection.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(batch); !b) return b;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    ResolvedEvidence resolved;
    resolved.revision_id = stmt->column_int64(1);
    if (!stmt->column_is_null(2)) resolved.author_person_id = stmt->column_int64(2);
    resolved.direct_chat = stmt->column_int64(3) != 0;
    resolved.platform = stmt->column_text(4);
    out.insert_or_assign(stmt->column_text_or_empty(0), std::move(resolved));
  }
  return {};
}

}  // namespace

std::optional<std::string> IdBatches::next() {
  if (position_ >= ids_.size()) return std::nullopt;
  const std::size_t end = std::min(ids_.size(), position_ + batch_);
  std::string json = "[";
  json.reserve(128);
  for (std::size_t i = position_; i < end; ++i) {
    if (i > position_) json += ',';
    json += std::to_string(ids_[i]);
  }
  json += ']';
  position_ = end;
  return json;
}

StoreResult<std::unordered_map<std::string, ResolvedEvidence>> resolve_evidence_keys(
    Connection& connection, std::span<const std::string> keys, const std::atomic<bool>& cancel) {
  std::unordered_map<std::string, ResolvedEvidence> resolved;
  std::vector<std::string> chunks;
  std::vector<std::int64_t> revisions;
  for (const auto& key : keys) {
    if (auto revision = passage::parse_revision_key(key)) {
      if (!revision->revision_id) return fail(StoreErrorKind::invalid_selection);
      revisions.push_back(*revision->revision_id);
    } else {
      chunks.push_back(key);
    }
  }
  for (std::size_t start = 0; start < chunks.size(); start += kEvidenceKeyBatch) {
    if (cancel.load(std::memory_order_acquire)) return fail(StoreErrorKind::cancelled);
    const std::size_t end = std::min(chunks.size(), start + kEvidenceKeyBatch);
    const std::string batch =
        nlohmann::json(std::vector<std::string>(chunks.begin() + static_cast<std::ptrdiff_t>(start),
                                                chunks.begin() + static_cast<std::ptrdiff_t>(end)))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (auto s = collect(connection, chunk_resolve_sql(), batch, resolved); !s) return fail(s.error());
  }
  IdBatches batches(revisions, kEvidenceKeyBatch);
  while (auto batch = batches.next()) {
    if (cancel.load(std::memory_order_acquire)) return fail(StoreErrorKind::cancelled);
    if (auto s = collect(connection, revision_resolve_sql(), *batch, resolved); !s) return fail(s.error());
  }
  return resolved;
}

StoreResult<bool> probe_evidence_staleness(Connection& connection, std::string_view key) {
  std::optional<std::int64_t> revision_id;
  if (auto revision = passage::parse_revision_key(key)) {
    if (!revision->revision_id) return fail(StoreErrorKind::internal_error);
    revision_id = revision->revision_id;
  }
  return connection.query_bool(
      "SELECT CASE WHEN ?2 IS NULL THEN NOT EXISTS(SELECT 1 FROM embedding_generation generation "
      "JOIN embedding_generation_job job ON job.generation_id=generation.id AND job.chunk_id=?1 AND job.state='complete' "
      "JOIN embedding_vector vector ON vector.generation_id=generation.id AND vector.chunk_id=job.chunk_id "
      "WHERE generation.state='active') "
      "ELSE NOT EXISTS(SELECT 1 FROM context_unit_member member INDEXED BY context_unit_member_by_revision "
      "JOIN context_unit unit ON unit.id=member.unit_id AND unit.stale=0 WHERE member.revision_id=?2) END",
      key, revision_id);
}

StoreResult<std::optional<std::string>> read_contact_public_id(Connection& connection, std::int64_t person_id) {
  auto stmt = connection.cached("SELECT public_id FROM contact_projection WHERE person_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return stmt->column_text(0);
}

}  // namespace velk::graph::people_search
