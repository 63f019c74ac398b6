#include "velk-graph/src/passage/evidence_passage.h"

#include <charconv>

#include "velk-graph/src/semantic/lexical_message_search.h"

namespace velk::graph::passage {

std::optional<RevisionKey> parse_revision_key(std::string_view key) {
  if (!key.starts_with(semantic::kRevisionEvidencePrefix)) return std::nullopt;
  std::string_view rest = key.substr(semantic::kRevisionEvidencePrefix.size());
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return RevisionKey{};
  for (char c : rest) {
    if (c < '0' || c > '9') return RevisionKey{};
  }
  // Parsed with its sign so that the most negative value still fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(rest);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return RevisionKey{};
  return RevisionKey{value};
}

std::string_view chunk_body(std::string_view chunk_text, std::int64_t header_bytes) {
  if (header_bytes <= 0) return chunk_text;
  if (static_cast<std::uint64_t>(header_bytes) > chunk_text.size()) return {};
  const auto offset = static_cast<std::size_t>(header_bytes);
  if (offset < chunk_text.size() && (static_cast<unsigned char>(chunk_text[offset]) & 0xC0) == 0x80) return {};
  return chunk_text.substr(offset);
}

StoreResult<PassageReader> PassageReader::open(Connection& connection) {
  PassageReader reader;
  auto revision = connection.prepare(
      "SELECT " + evidence::evidence_message_columns_sql() +
      ", COALESCE(revision.search_text, revision.content_text, '') FROM message_revision revision "
      "JOIN message ON message.id=revision.message_id AND message.current_revision_id=revision.id "
      "JOIN chat ON chat.id=message.chat_id JOIN source_account account ON account.id=message.account_id "
      "LEFT JOIN source_identity author ON author.id=message.author_identity_id "
      "WHERE revision.id=?1 AND revision.is_current=1 AND revision.evidence_status='complete'");
  if (!revision) return fail(revision.error());
  auto chunk = connection.prepare(
      "SELECT unit.id, chunk.revision_id, unit.header_bytes, chunk.chunk_text FROM evidence_embedding_chunk chunk "
      "JOIN context_unit unit ON unit.unit_key=chunk.id AND unit.stale=0 WHERE chunk.id=?1");
  if (!chunk) return fail(chunk.error());
  auto members = connection.prepare(
      "SELECT member.revision_id, COALESCE(revision.search_text, revision.content_text, '') "
      "FROM context_unit_member member JOIN message_revision revision ON revision.id=member.revision_id "
      "WHERE member.unit_id=?1 ORDER BY member.ordinal");
  if (!members) return fail(members.error());
  auto count = connection.prepare("SELECT member_count FROM context_unit WHERE id=?1");
  if (!count) return fail(count.error());
  reader.revision_ = std::move(*revision);
  reader.unit_chunk_ = std::move(*chunk);
  reader.unit_members_ = std::move(*members);
  reader.member_count_ = std::move(*count);
  return reader;
}

StoreResult<std::optional<PassageRevision>> PassageReader::load_revision(std::int64_t revision_id) {
  if (auto r = revision_.reset(); !r) return fail(r.error());
  if (auto b = revision_.bind_all(revision_id); !b) return fail(b.error());
  auto row = revision_.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<PassageRevision>{};
  PassageRevision out;
  out.message = evidence::read_evidence_message_row(revision_, 0);
  out.revision_id = revision_id;
  out.search_text = revision_.column_text_or_empty(16);
  (void)revision_.reset();
  return std::optional<PassageRevision>(std::move(out));
}

StoreResult<std::optional<PassageReader::UnitChunk>> PassageReader::load_unit_chunk(std::string_view key) {
  if (auto r = unit_chunk_.reset(); !r) return fail(r.error());
  if (auto b = unit_chunk_.bind_all(key); !b) return fail(b.error());
  auto found = unit_chunk_.step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<UnitChunk>{};
  UnitChunk chunk{unit_chunk_.column_int64(0), unit_chunk_.column_int64(1), unit_chunk_.column_int64(2),
                  unit_chunk_.column_text_or_empty(3)};
  (void)unit_chunk_.reset();
  return std::optional<UnitChunk>(std::move(chunk));
}

StoreResult<std::string> PassageReader::source_text(std::string_view key) {
  std::int64_t revision_id = 0;
  std::optional<std::string> chunk_body_text;
  if (auto revision_key = parse_revision_key(key)) {
    if (!revision_key->revision_id) return fail(StoreErrorKind::invalid_embedding);
    revision_id = *revision_key->revision_id;
  } else {
    auto chunk = load_unit_chunk(key);
    if (!chunk) return fail(chunk.error());
    if (!*chunk) return std::string();
    revision_id = (*chunk)->revision_id;
    chunk_body_text = std::string(chunk_body((*chunk)->chunk_text, (*chunk)->header_bytes));
  }
  auto revision = load_revision(revision_id);
  if (!revision) return fail(revision.error());
  if (!*revision) return std::string();
  return chunk_body_text ? std::move(*chunk_body_text) : std::move((*revision)->search_text);
}

StoreResult<std::optional<EvidencePassage>> PassageReader::load(std::string_view key,
                                                                const PrecomputedPassage* precomputed,
                                                                std::span<const PassageTerm> terms) {
  if (auto revision_key = parse_revision_key(key)) {
    if (!revision_key->revision_id) return fail(StoreErrorKind::invalid_embedding);
    auto revision = load_revision(*revision_key->revision_id);
    if (!revision) return fail(revision.error());
    if (!*revision) return std::optional<EvidencePassage>{};
    EvidencePassage passage;
    passage.excerpt = precomputed ? precomputed->text
                                  : cut_passage_excerpt((*revision)->search_text, terms, kPassageExcerptChars);
    passage.revision = std::move(**revision);
    return std::optional<EvidencePassage>(std::move(passage));
  }

  auto chunk = load_unit_chunk(key);
  if (!chunk) return fail(chunk.error());
  if (!*chunk) return std::optional<EvidencePassage>{};
  const std::int64_t unit_id = (*chunk)->unit_id;
  const std::int64_t chunk_revision = (*chunk)->revision_id;
  const std::int64_t header_bytes = (*chunk)->header_bytes;
  const std::string& chunk_text = (*chunk)->chunk_text;

  std::int64_t shown = chunk_revision;
  if (precomputed && precomputed->revision_id) {
    shown = *precomputed->revision_id;
  } else if (!terms.empty()) {
    if (auto r = unit_members_.reset(); !r) return fail(r.error());
    if (auto b = unit_members_.bind_all(unit_id); !b) return fail(b.error());
    std::optional<std::size_t> best_score;
    while (true) {
      auto row = unit_members_.step();
      if (!row) return fail(row.error());
      if (!*row) break;
      const std::size_t score = count_matched_terms(unit_members_.column_text_or_empty(1), terms);
      if (!best_score || score > *best_score) {
        best_score = score;
        shown = unit_members_.column_int64(0);
      }
    }
    (void)unit_members_.reset();
  }

  if (auto r = member_count_.reset(); !r) return fail(r.error());
  if (auto b = member_count_.bind_all(unit_id); !b) return fail(b.error());
  auto counted = member_count_.step();
  if (!counted) return fail(counted.error());
  const std::int64_t member_count = *counted ? member_count_.column_int64(0) : 0;
  (void)member_count_.reset();

  auto revision = load_revision(shown);
  if (!revision) return fail(revision.error());
  if (!*revision) return std::optional<EvidencePassage>{};
  EvidencePassage passage;
  passage.unit_id = unit_id;
  if (precomputed && precomputed->revision_id) {
    passage.excerpt = precomputed->text;
  } else {
    const std::string source =
        member_count == 1 ? std::string(chunk_body(chunk_text, header_bytes)) : (*revision)->search_text;
    passage.excerpt = cut_passage_excerpt(source, terms, kPassageExcerptChars);
  }
  passage.revision = std::move(**revision);
  return std::optional<EvidencePassage>(std::move(passage));
}

}  // namespace velk::graph::passage
