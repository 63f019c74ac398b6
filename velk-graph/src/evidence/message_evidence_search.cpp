#include "velk-graph/src/evidence/message_evidence_search.h"

#include <limits>

#include "velk-graph/src/merge/feature_transactions.h"
#include "velk-graph/src/passage/evidence_query.h"
#include "velk-graph/src/semantic/message_search_sql.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph::evidence {
namespace {

bool filter_text_ok(const std::optional<std::string>& text) {
  return !text || (!text->empty() && text->size() <= kEvidenceFilterMaxBytes);
}

}  // namespace

const std::string& evidence_message_columns_sql() {
  static const std::string sql =
      "message.id, chat.public_id, chat.label, author.public_id, author.label, message.message_type, "
      "message.occurred_at, revision.content_text, revision.payload_metadata_json, revision.evidence_status, "
      "revision.artifact_id, chat.external_id, message.external_id, revision.revision_no, " +
      std::string(semantic::deleted_message_sql()) +
      ", (chat.container_kind<>'dm' OR chat.kind IN ('private_group','private_supergroup','public_supergroup',"
      "'private_channel','public_channel'))";
  return sql;
}

EvidenceMessageRow read_evidence_message_row(const Statement& s, int first) {
  EvidenceMessageRow row;
  row.message_id = s.column_int64(first);
  row.chat_public_id = s.column_text_or_empty(first + 1);
  row.chat_label = s.column_text_or_empty(first + 2);
  row.author_public_id = s.column_text(first + 3);
  row.author_label = s.column_text(first + 4);
  row.message_type = s.column_text_or_empty(first + 5);
  if (!s.column_is_null(first + 6)) row.occurred_at = s.column_int64(first + 6);
  row.content_text = s.column_text(first + 7);
  row.payload_metadata_json = s.column_text_or_empty(first + 8);
  row.evidence_status = s.column_text_or_empty(first + 9);
  row.artifact_id = s.column_text_or_empty(first + 10);
  row.chat_external_id = s.column_text_or_empty(first + 11);
  row.message_external_id = s.column_text_or_empty(first + 12);
  row.revision_no = s.column_int64(first + 13);
  row.deleted_observed = s.column_int64(first + 14) != 0;
  row.chat_is_group = s.column_int64(first + 15) != 0;
  return row;
}

std::string message_search_from_sql(const std::string& author_condition, const std::string& visibility_condition) {
  std::string sql =
      " FROM message_search_fts JOIN message_search_fts_map fts_map ON fts_map.fts_rowid=message_search_fts.rowid"
      " JOIN message_revision revision INDEXED BY message_revision_current_by_id ON revision.id=fts_map.revision_id "
      "AND revision.is_current=1"
      " JOIN message ON message.id=revision.message_id AND message.current_revision_id=revision.id"
      " JOIN chat ON chat.id=message.chat_id"
      " JOIN source_account account ON account.id=message.account_id"
      " LEFT JOIN source_identity author ON author.id=message.author_identity_id"
      " WHERE message_search_fts MATCH ?1 AND " +
      semantic::linkedin_message_rule_sql("?4") + " AND (?2 IS NULL OR (" + author_condition + "))" +
      " AND (?3 IS NULL OR chat.public_id=?3) AND (?4 IS NULL OR revision.artifact_id=?4)"
      " AND (?5 IS NULL OR message.occurred_at>=?5) AND (?6 IS NULL OR message.occurred_at<=?6)"
      " AND (" + visibility_condition + ")";
  return sql;
}

StoreResult<EvidenceSearchPage> run_message_evidence_search(Connection& connection, const EvidenceSearchQuery& query) {
  EvidenceSearchPage page;
  page.page = query.page;
  page.page_size = query.page_size == 0 ? 1 : std::min<std::uint64_t>(query.page_size, kEvidencePageSizeMax);
  if (query.page > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / page.page_size) {
    return fail(StoreErrorKind::record_limit);
  }
  const auto offset = static_cast<std::int64_t>(query.page * page.page_size);
  if (!filter_text_ok(query.author_identity_id) || !filter_text_ok(query.chat_id) ||
      !filter_text_ok(query.artifact_id)) {
    return fail(StoreErrorKind::record_limit);
  }
  const auto& from = query.occurred_at_or_after;
  const auto& to = query.occurred_at_or_before;
  if ((from && *from < 0) || (to && *to < 0) || (from && to && *to < *from)) return fail(StoreErrorKind::record_limit);
  auto match = passage::join_evidence_conditions(query.query);
  if (!match) return fail(match.error());
  if (match->empty()) return page;

  std::string author_condition = "1";
  if (query.author_identity_id) {
    auto ids = semantic::person_identity_ids(connection, *query.author_identity_id);
    if (!ids) return fail(ids.error());
    author_condition = "0";
    if (*ids && !(*ids)->empty()) {
      author_condition = "author.id IN (";
      for (std::size_t i = 0; i < (*ids)->size(); ++i) {
        if (i > 0) author_condition += ",";
        author_condition += std::to_string((**ids)[i]);
      }
      author_condition += ")";
    }
  }
  std::string visibility = "1";
  if (!query.author_identity_id && !query.chat_id) {
    auto withheld = connection.query_bool(
        "SELECT EXISTS(SELECT 1 FROM person_owner_state WHERE hidden=1) OR EXISTS(SELECT 1 FROM mail_cold_candidate)");
    if (!withheld) return fail(withheld.error());
    if (*withheld) visibility = semantic::build_hidden_person_exclusion_sql();
  }
  const std::string from_where = message_search_from_sql(author_condition, visibility);
  // bm25 cannot run inside a window query: rank first, count and cut the
  // page second, and join back to the index only for the page's snippets.
  const std::string sql =
      "WITH scored AS MATERIALIZED (SELECT fts_map.fts_rowid AS fts_rowid, bm25(message_search_fts) AS rank, "
      "message.occurred_at AS occurred_at, message.id AS message_id, revision.id AS revision_id" +
      from_where +
      "), paged AS MATERIALIZED (SELECT scored.*, COUNT(*) OVER () AS total FROM scored "
      "ORDER BY rank, occurred_at DESC, message_id DESC LIMIT ?7 OFFSET ?8) "
      "SELECT " + evidence_message_columns_sql() +
      ", snippet(message_search_fts, 1, '\u27E6', '\u27E7', ' \u2026 ', 18), paged.rank, paged.total "
      "FROM paged JOIN message_search_fts ON message_search_fts.rowid=paged.fts_rowid "
      "JOIN message_revision revision ON revision.id=paged.revision_id JOIN message ON message.id=paged.message_id "
      "JOIN chat ON chat.id=message.chat_id JOIN source_account account ON account.id=message.account_id "
      "LEFT JOIN source_identity author ON author.id=message.author_identity_id "
      "WHERE message_search_fts MATCH ?1 ORDER BY paged.rank, paged.occurred_at DESC, paged.message_id DESC";
  auto stmt = connection.prepare(sql);
  if (!stmt) return fail(stmt.error());
  const std::optional<std::string_view> author_param =
      query.author_identity_id ? std::optional<std::string_view>(*query.author_identity_id) : std::nullopt;
  if (auto b = stmt->bind_all(*match, author_param, query.chat_id, query.artifact_id, from, to,
                              static_cast<std::int64_t>(page.page_size), offset);
      !b) {
    return fail(b.error());
  }
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    EvidenceSearchHit hit;
    hit.message = read_evidence_message_row(*stmt, 0);
    hit.snippet = stmt->column_text_or_empty(16);
    hit.rank = stmt->column_double(17);
    page.total = static_cast<std::uint64_t>(stmt->column_int64(18));
    page.items.push_back(std::move(hit));
  }
  if (page.items.empty()) {
    auto count = connection.prepare("SELECT COUNT(*)" + from_where);
    if (!count) return fail(count.error());
    if (auto b = count->bind_all(*match, author_param, query.chat_id, query.artifact_id, from, to); !b) {
      return fail(b.error());
    }
    auto row = count->step();
    if (!row) return fail(row.error());
    page.total = *row ? static_cast<std::uint64_t>(count->column_int64(0)) : 0;
  }
  return page;
}

StoreResult<EvidenceSearchPage> search_message_evidence(const Store& store, const EvidenceSearchQuery& query) {
  // Refusals that need no database come first.
  auto match = passage::join_evidence_conditions(query.query);
  if (!match) return fail(match.error());
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  return run_rolled_back_read(**connection, [&](Connection& c) { return run_message_evidence_search(c, query); });
}

StoreResult<EvidenceReadiness> count_current_revision_evidence(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto row = (*connection)->query_row(
      "SELECT COALESCE(SUM(evidence_status='complete'),0), COALESCE(SUM(evidence_status='rebuild_required'),0) "
      "FROM message_revision WHERE is_current=1");
  if (!row) return fail(row.error());
  const auto clamp = [](std::int64_t v) { return v < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(v); };
  return EvidenceReadiness{clamp(row->column_int64(0)), clamp(row->column_int64(1))};
}

}  // namespace velk::graph::evidence
