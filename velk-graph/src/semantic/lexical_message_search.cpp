#include "velk-graph/src/semantic/lexical_message_search.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace velk::graph::semantic {
namespace {

constexpr std::size_t kMinBatch = 256;
constexpr std::size_t kMaxBatch = 65536;
constexpr int kParameterCount = 15;

constexpr std::string_view kSnippetSql =
    "SELECT snippet(message_search_fts, 1, '\u27E6', '\u27E7', ' \u2026 ', 18) FROM message_search_fts_map fts_map "
    "CROSS JOIN message_search_fts ON message_search_fts.rowid=fts_map.fts_rowid "
    "WHERE message_search_fts MATCH ?1 AND fts_map.revision_id=?2";

constexpr std::string_view kScoreScanSql =
    "SELECT rowid, bm25(message_search_fts) FROM message_search_fts WHERE message_search_fts MATCH ?1";

// Kept revisions (a JSON array) to their evidence keys: one row per live
// unit membership, or the revision's own key when it has none.
constexpr std::string_view kEvidenceKeySql =
    "SELECT COALESCE(unit.unit_key, 'evidence-revision:' || kept.value), kept.value FROM json_each(?1) kept "
    "LEFT JOIN (context_unit_member member INDEXED BY context_unit_member_by_revision JOIN context_unit unit "
    "ON unit.id=member.unit_id AND unit.stale=0 AND unit.noise_only=0) ON member.revision_id=kept.value "
    "ORDER BY kept.key, unit.part, unit.unit_key";

// The joins every statement shares: current revisions of FTS rows with
// their message, chat and account; author and author person optional.
constexpr std::string_view kRevisionJoins =
    " JOIN message_revision revision INDEXED BY message_revision_current_by_id "
    "ON revision.id=fts_map.revision_id AND revision.is_current=1"
    " JOIN message ON message.id=revision.message_id AND message.current_revision_id=revision.id"
    " JOIN chat ON chat.id=message.chat_id"
    " JOIN source_account account ON account.id=message.account_id"
    " LEFT JOIN source_identity author ON author.id=message.author_identity_id"
    " LEFT JOIN person author_person ON author_person.id=author.person_id";

std::string filter_sql(const std::string& author_clause, const std::string& scope_clause, bool agent_mode) {
  std::string sql;
  sql += " AND (?2 IS NULL OR (" + author_clause + "))";
  sql += " AND (?3 IS NULL OR chat.public_id=?3 OR CAST(chat.id AS TEXT)=?3)";
  sql += " AND (" + scope_clause + ")";
  sql += " AND (?4 IS NULL OR revision.artifact_id=?4)";
  sql += " AND (?5 IS NULL OR message.occurred_at>=?5)";
  sql += " AND (?6 IS NULL OR message.occurred_at<=?6)";
  sql += " AND (?8=0 OR NOT " + std::string(deleted_message_sql()) + ")";
  sql += " AND (?9 IS NULL OR message.account_id IN (SELECT value FROM json_each(?9)))";
  sql += " AND (?10 IS NULL OR account.platform IN (SELECT value FROM json_each(?10)))";
  sql += " AND (?14 IS NULL OR account.platform=?14)";
  sql += " AND (?15 IS NULL OR author.person_id IN (SELECT value FROM json_each(?15)))";
  sql += " AND (?11 IS NULL OR json_array_length(?11)=0 OR (author_person.public_id IS NOT NULL AND "
         "author_person.public_id NOT IN (SELECT value FROM json_each(?11))))";
  sql += " AND (?12 IS NULL OR (author_person.public_id IS NOT NULL AND author_person.public_id<>?12))";
  sql += " AND (?13=0 OR (author_person.status='active'"
         " AND EXISTS(SELECT 1 FROM artifact_blob source_blob WHERE source_blob.id=revision.artifact_id "
         "AND source_blob.state='ready')"
         " AND EXISTS(SELECT 1 FROM message_artifact_observation source_seen WHERE source_seen.message_id=message.id "
         "AND source_seen.artifact_id=revision.artifact_id)))";
  sql += " AND " + linkedin_message_rule_sql("?4");
  if (agent_mode) {
    sql += " AND " + build_message_visibility_sql("message", "chat", "account", "author",
                                                  agent_message_visibility_policy());
  }
  return sql;
}

std::string single_query_sql(const std::string& filters, bool agent_mode) {
  // Agent searches rank by the number of highlighted matches, most first.
  const std::string rank_key =
      agent_mode ? "(length(highlight(message_search_fts, 1, char(1), char(2))) - "
                   "length(replace(highlight(message_search_fts, 1, char(1), char(2)), char(1), '')))"
                 : "bm25(message_search_fts)";
  const std::string direction = agent_mode ? " DESC" : "";
  std::string sql =
      "WITH ranked AS MATERIALIZED (SELECT fts_map.fts_rowid AS fts_rowid, "
      "COALESCE(unit.unit_key, 'evidence-revision:' || revision.id) AS candidate_id, " +
      rank_key +
      " AS rank_key, message.occurred_at AS occurred_at, message.id AS message_id, unit.part AS unit_part, "
      "unit.unit_key AS unit_key, revision.id AS revision_id "
      "FROM message_search_fts JOIN message_search_fts_map fts_map ON fts_map.fts_rowid=message_search_fts.rowid";
  sql += kRevisionJoins;
  // Only live units give their key; a revision whose memberships are all
  // stale or noise is listed once under its own key.
  sql += " LEFT JOIN (context_unit_member member INDEXED BY context_unit_member_by_revision JOIN context_unit unit "
         "ON unit.id=member.unit_id AND unit.stale=0 AND unit.noise_only=0) ON member.revision_id=revision.id";
  sql += " WHERE message_search_fts MATCH ?1" + filters;
  sql += " ORDER BY rank_key" + direction +
         ", message.occurred_at DESC, message.id DESC, unit.part, unit.unit_key LIMIT ?7) "
         "SELECT ranked.candidate_id, snippet(message_search_fts, 1, '\u27E6', '\u27E7', ' \u2026 ', 18), "
         "ranked.revision_id FROM ranked JOIN message_search_fts ON message_search_fts.rowid=ranked.fts_rowid "
         "WHERE message_search_fts MATCH ?1 ORDER BY ranked.rank_key" +
         direction +
         ", ranked.occurred_at DESC, ranked.message_id DESC, ranked.unit_part, ranked.unit_key";
  return sql;
}

std::string batch_filter_sql(const std::string& filters) {
  std::string sql =
      "SELECT fts_map.fts_rowid, revision.id, message.occurred_at, message.id, author.person_id "
      "FROM json_each(?1) wanted CROSS JOIN message_search_fts_map fts_map ON fts_map.fts_rowid=wanted.value";
  sql += kRevisionJoins;
  sql += " WHERE revision.evidence_status='complete'";
  sql += filters;
  sql += " LIMIT COALESCE(?7, -1)";
  return sql;
}

template <class T>
std::optional<std::string_view> view(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

StoreStatus bind_filters(Statement& stmt, std::string_view first, const MessageSearchRequest& request,
                         bool exclude_deleted, std::optional<std::int64_t> limit, const LexicalSearchOptions& options,
                         bool bind_pool) {
  if (stmt.parameter_count() != kParameterCount) return fail(StoreErrorKind::database_error);
  return stmt.bind_all(first, view(request.author), view(request.chat), view(request.artifact),
                       request.occurred_from, request.occurred_to, limit, exclude_deleted,
                       view(options.account_ids), view(options.platforms), view(options.excluded_person_public_ids),
                       view(options.excluded_person_public_id), options.verified_source_only,
                       view(request.platform),
                       bind_pool ? view(options.author_person_pool) : std::optional<std::string_view>{});
}

// Scores in a total order (as 64-bit floats order totally).
bool score_less(double a, double b) { return std::strong_order(a, b) < 0; }
bool score_equal(double a, double b) { return std::strong_order(a, b) == 0; }

struct KeptRecord {
  std::optional<std::int64_t> occurred_at;
  double score = 0;
  std::int64_t message_id = 0;
  std::int64_t revision_id = 0;
};

// Best score first (unordered scores compare equal), then newest, records
// without a time last, then the higher message id.
bool kept_before(const KeptRecord& a, const KeptRecord& b) {
  if (a.score < b.score) return true;
  if (b.score < a.score) return false;
  if (a.occurred_at.has_value() != b.occurred_at.has_value()) return a.occurred_at.has_value();
  if (a.occurred_at && *a.occurred_at != *b.occurred_at) return *a.occurred_at > *b.occurred_at;
  return a.message_id > b.message_id;
}

void trim_kept(std::vector<KeptRecord>& kept, std::size_t limit) {
  std::stable_sort(kept.begin(), kept.end(), kept_before);
  if (kept.size() > limit) kept.resize(limit);
}

std::string json_id_array(const std::vector<std::int64_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  text += ']';
  return text;
}

StoreResult<std::optional<std::unordered_set<std::int64_t>>> parse_person_pool(
    const std::optional<std::string>& pool) {
  if (!pool) return std::optional<std::unordered_set<std::int64_t>>{};
  const auto parsed = nlohmann::json::parse(*pool, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return fail(StoreErrorKind::internal_error);
  std::unordered_set<std::int64_t> ids;
  for (const auto& item : parsed) {
    if (item.is_number_integer()) {
      ids.insert(item.get<std::int64_t>());
    } else if (item.is_number_unsigned() &&
               item.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      ids.insert(static_cast<std::int64_t>(item.get<std::uint64_t>()));
    } else {
      return fail(StoreErrorKind::internal_error);
    }
  }
  return std::optional<std::unordered_set<std::int64_t>>(std::move(ids));
}

}  // namespace

std::size_t take_lexical_batch(std::vector<std::pair<double, std::int64_t>>& scored, std::size_t front,
                               std::size_t batch) {
  const std::size_t remaining = scored.size() - front;
  if (batch >= remaining) return remaining;
  const auto by_score = [](const auto& a, const auto& b) { return score_less(a.first, b.first); };
  const auto first = scored.begin() + static_cast<std::ptrdiff_t>(front);
  const auto boundary = first + static_cast<std::ptrdiff_t>(batch) - 1;
  std::nth_element(first, boundary, scored.end(), by_score);
  const double boundary_score = boundary->first;
  // Every entry tied with the boundary joins this batch, so a tie is never
  // split between an examined and an unexamined batch.
  const auto tail =
      std::partition(boundary + 1, scored.end(), [&](const auto& e) { return score_equal(e.first, boundary_score); });
  return static_cast<std::size_t>(tail - first);
}

std::size_t next_lexical_batch_size(std::size_t previous, std::size_t kept, std::size_t limit, std::size_t examined) {
  std::size_t next;
  if (kept == 0) {
    next = previous > kMaxBatch ? kMaxBatch : previous * 2;
  } else {
    const std::size_t needed = limit > kept ? limit - kept : 0;
    std::size_t estimate;
    if (needed != 0 && examined > std::numeric_limits<std::size_t>::max() / needed) {
      estimate = std::numeric_limits<std::size_t>::max();
    } else {
      estimate = needed * examined / kept;
    }
    next = estimate > kMaxBatch ? kMaxBatch : estimate + estimate / 4;
  }
  return std::clamp(next, kMinBatch, kMaxBatch);
}

namespace {

StoreResult<LexicalSearchResult> run_batched(Connection& connection, std::string_view query,
                                             const MessageSearchRequest& request, bool exclude_deleted,
                                             std::size_t limit, const LexicalSearchOptions& options,
                                             const std::string& filters, const std::atomic<bool>& cancel) {
  auto pool = parse_person_pool(options.author_person_pool);
  if (!pool) return fail(pool.error());

  std::vector<std::pair<double, std::int64_t>> scored;
  {
    auto scan = connection.cached(kScoreScanSql);
    if (!scan) return fail(scan.error());
    if (auto b = scan->bind_all(query); !b) return fail(b.error());
    while (true) {
      auto row = scan->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      scored.emplace_back(scan->column_double(1), scan->column_int64(0));
    }
  }

  auto filter = connection.prepare(batch_filter_sql(filters));
  if (!filter) return fail(filter.error());
  if (filter->parameter_count() != kParameterCount) return fail(StoreErrorKind::database_error);

  std::vector<KeptRecord> kept;
  std::size_t batch = std::max(limit + limit / 4, kMinBatch);
  std::size_t examined = 0;
  std::size_t front = 0;
  while (kept.size() < limit && front < scored.size()) {
    const std::size_t take = take_lexical_batch(scored, front, batch);
    for (std::size_t chunk_start = front; chunk_start < front + take; chunk_start += kMaxBatch) {
      if (cancel.load(std::memory_order_acquire)) return fail(StoreErrorKind::cancelled);
      const std::size_t chunk_end = std::min(front + take, chunk_start + kMaxBatch);
      std::vector<std::int64_t> rowids;
      std::unordered_map<std::int64_t, double> score_of;
      rowids.reserve(chunk_end - chunk_start);
      for (std::size_t i = chunk_start; i < chunk_end; ++i) {
        rowids.push_back(scored[i].second);
        score_of.emplace(scored[i].second, scored[i].first);
      }
      std::sort(rowids.begin(), rowids.end());
      if (auto r = filter->reset(); !r) return fail(r.error());
      const std::string ids = json_id_array(rowids);
      if (auto b = bind_filters(*filter, ids, request, exclude_deleted, std::nullopt, options, false); !b) {
        return fail(b.error());
      }
      while (true) {
        auto row = filter->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        if (*pool) {
          if (filter->column_is_null(4) || !(*pool)->contains(filter->column_int64(4))) continue;
        }
        const auto found = score_of.find(filter->column_int64(0));
        if (found == score_of.end()) continue;
        KeptRecord record;
        if (!filter->column_is_null(2)) record.occurred_at = filter->column_int64(2);
        record.score = found->second;
        record.message_id = filter->column_int64(3);
        record.revision_id = filter->column_int64(1);
        kept.push_back(record);
        if (kept.size() > limit) trim_kept(kept, limit);
      }
    }
    examined += take;
    front += take;
    batch = next_lexical_batch_size(batch, kept.size(), limit, examined);
  }
  trim_kept(kept, limit);

  LexicalSearchResult result;
  result.matched = kept.size();
  if (kept.empty()) return result;
  std::vector<std::int64_t> revisions;
  revisions.reserve(kept.size());
  for (const auto& record : kept) revisions.push_back(record.revision_id);
  {
    auto keys = connection.cached(kEvidenceKeySql);
    if (!keys) return fail(keys.error());
    const std::string array = json_id_array(revisions);
    if (auto b = keys->bind_all(array); !b) return fail(b.error());
    while (true) {
      auto row = keys->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      result.candidates.push_back(LexicalCandidate{keys->column_text_or_empty(0), std::nullopt, keys->column_int64(1)});
    }
  }
  if (!options.no_snippets) {
    auto reader = open_revision_snippet_reader(connection, query);
    if (!reader) return fail(reader.error());
    for (auto& candidate : result.candidates) {
      auto snippet = reader->snippet_for_revision(candidate.revision_id);
      if (!snippet) return fail(snippet.error());
      candidate.snippet = std::move(*snippet);
    }
  }
  return result;
}

StoreResult<LexicalSearchResult> run_single(Connection& connection, std::string_view query,
                                            const MessageSearchRequest& request, bool exclude_deleted,
                                            std::size_t limit, const LexicalSearchOptions& options,
                                            const std::string& filters, bool agent_mode) {
  auto stmt = connection.prepare(single_query_sql(filters, agent_mode));
  if (!stmt) return fail(stmt.error());
  if (auto b = bind_filters(*stmt, query, request, exclude_deleted, static_cast<std::int64_t>(limit), options, true);
      !b) {
    return fail(b.error());
  }
  LexicalSearchResult result;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    result.candidates.push_back(
        LexicalCandidate{stmt->column_text_or_empty(0), stmt->column_text(1), stmt->column_int64(2)});
  }
  result.matched = result.candidates.size();
  return result;
}

}  // namespace

StoreResult<std::optional<std::string>> RevisionSnippetReader::snippet_for_revision(std::int64_t revision_id) {
  if (const auto found = cache_.find(revision_id); found != cache_.end()) return found->second;
  auto stmt = connection_->cached(kSnippetSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(std::string_view(query_), revision_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  std::optional<std::string> snippet;
  if (*row) snippet = stmt->column_text(0);
  cache_.emplace(revision_id, snippet);
  return snippet;
}

StoreResult<RevisionSnippetReader> open_revision_snippet_reader(Connection& connection, std::string_view query) {
  auto stmt = connection.cached(kSnippetSql);
  if (!stmt) return fail(stmt.error());
  return RevisionSnippetReader(connection, std::string(query));
}

StoreResult<LexicalSearchResult> run_lexical_message_search(Connection& connection, std::string_view query,
                                                            const MessageSearchRequest& request,
                                                            bool exclude_deleted, std::uint32_t limit,
                                                            const LexicalSearchOptions* options, bool agent_mode,
                                                            const std::atomic<bool>& cancel) {
  if (limit == 0 || limit > kMaxLexicalLimit) return fail(StoreErrorKind::invalid_selection);
  static const LexicalSearchOptions kNoOptions;
  const LexicalSearchOptions& opts = options ? *options : kNoOptions;
  auto author = build_author_filter_sql(connection, request, agent_mode);
  if (!author) return fail(author.error());
  auto scope = build_person_scope_sql(connection, request);
  if (!scope) return fail(scope.error());
  const std::string filters = filter_sql(*author, *scope, agent_mode);
  if (opts.batched_ranking && !agent_mode) {
    return run_batched(connection, query, request, exclude_deleted, limit, opts, filters, cancel);
  }
  return run_single(connection, query, request, exclude_deleted, limit, opts, filters, agent_mode);
}

}  // namespace velk::graph::semantic
