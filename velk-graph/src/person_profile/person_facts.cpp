#include "velk-graph/src/person_profile/person_facts.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/mesh_scope.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 8> kFacets{"identity", "role",  "capability", "interest",
                                                  "need",     "offer", "context",    "commitment"};
constexpr std::array<std::string_view, 4> kOrigins{"typed", "derived", "llm", "owner"};
constexpr std::array<std::string_view, 4> kStatuses{"confirmed", "inferred", "superseded", "rejected"};
constexpr std::array<std::string_view, 10> kLocatorKinds{
    "message_revision", "gmail_revision", "source_row", "identity_attribute", "vcard",
    "address_book",     "owner",          "apple_message", "apple_call",     "calendar_event"};

template <class E, std::size_t N>
std::optional<E> parse_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The longest prefix of at most `limit` bytes that ends on a character
// boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

template <class T>
std::optional<T> later(std::optional<T> a, std::optional<T> b) {
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}
template <class T>
std::optional<T> earlier(std::optional<T> a, std::optional<T> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

std::optional<std::int64_t> offset_value(std::optional<std::uint64_t> offset) {
  if (!offset || *offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*offset);
}

}  // namespace

std::string_view fact_facet_text(FactFacet facet) { return kFacets[static_cast<std::size_t>(facet)]; }
std::string_view fact_origin_text(FactOrigin origin) { return kOrigins[static_cast<std::size_t>(origin)]; }
std::string_view fact_status_text(FactStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }
std::string_view fact_locator_kind_text(FactLocatorKind kind) { return kLocatorKinds[static_cast<std::size_t>(kind)]; }

std::string normalize_fact_text(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString normalized = U_SUCCESS(status) ? nfkc->normalize(unicode, status) : unicode;
  if (U_FAILURE(status)) normalized = unicode;
  normalized.toLower(icu::Locale::getRoot());
  normalized.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x0451)),
                            icu::UnicodeString(static_cast<UChar32>(0x0435)));
  icu::UnicodeString joined;
  bool pending_space = false;
  for (int32_t i = 0; i < normalized.length();) {
    const UChar32 c = normalized.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      pending_space = !joined.isEmpty();
      continue;
    }
    if (pending_space) joined.append(static_cast<UChar>(' '));
    pending_space = false;
    joined.append(c);
  }
  std::string out;
  joined.toUTF8String(out);
  return std::string(utf8_prefix(out, kMaxNormalizedFactBytes));
}

std::string compute_fact_key(FactFacet facet, std::string_view kind, std::string_view normalized,
                             std::string_view extractor) {
  std::string input;
  input.append(fact_facet_text(facet)).push_back('\x1F');
  input.append(kind).push_back('\x1F');
  input.append(normalized).push_back('\x1F');
  input.append(extractor);
  return sha256_hex(input);
}

StoreResult<std::int64_t> write_person_facts(Connection& connection, std::int64_t person_id,
                                             std::span<const FactDraft> drafts, std::int64_t now) {
  std::map<std::string, FactDraft> merged;
  for (const FactDraft& draft : drafts) {
    if (draft.value.empty()) continue;
    const std::string normalized = normalize_fact_text(draft.value);
    if (normalized.empty()) continue;
    const std::string key = compute_fact_key(draft.facet, draft.kind, normalized, draft.extractor);
    auto [it, fresh] = merged.try_emplace(key, draft);
    if (fresh) continue;
    FactDraft& kept = it->second;
    kept.status = std::min(kept.status, draft.status);
    kept.confidence = later(kept.confidence, draft.confidence);
    kept.as_of = later(kept.as_of, draft.as_of);
    kept.last_seen = later(kept.last_seen, draft.last_seen);
    kept.first_seen = earlier(kept.first_seen, draft.first_seen);
    for (const FactEvidence& item : draft.evidence) {
      if (kept.evidence.size() >= kMaxFactEvidence) break;
      if (std::find(kept.evidence.begin(), kept.evidence.end(), item) == kept.evidence.end()) {
        kept.evidence.push_back(item);
      }
    }
  }
  std::int64_t inserted = 0;
  for (const auto& [key, fact] : merged) {
    if (auto s = connection.execute(
            "INSERT INTO person_fact( person_id, facet, kind, value, normalized, origin, extractor, extraction_id, "
            "status, confidence, as_of, first_seen, last_seen, fact_key, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
            "?7, NULL, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
            person_id, fact_facet_text(fact.facet), fact.kind, fact.value, normalize_fact_text(fact.value),
            fact_origin_text(fact.origin), fact.extractor, fact_status_text(fact.status), fact.confidence, fact.as_of,
            fact.first_seen, fact.last_seen, key, now);
        !s) {
      return fail(s.error());
    }
    const std::int64_t fact_id = connection.last_insert_rowid();
    std::int64_t ordinal = 0;
    const std::size_t kept = std::min(fact.evidence.size(), kMaxFactEvidence);
    for (const FactEvidence& item : std::span(fact.evidence).first(kept)) {
      if (auto s = connection.execute(
              "INSERT INTO person_fact_evidence( fact_id, ordinal, locator_kind, locator, quote_start, quote_end, "
              "quote_sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
              fact_id, ordinal++, fact_locator_kind_text(item.locator_kind),
              utf8_prefix(item.locator, kMaxFactLocatorBytes), offset_value(item.quote_start),
              offset_value(item.quote_end), item.quote_sha256);
          !s) {
        return fail(s.error());
      }
    }
    ++inserted;
  }
  return inserted;
}

StoreResult<std::vector<PersonFact>> load_person_facts_with_evidence(Connection& connection, std::int64_t person_id) {
  std::vector<PersonFact> facts;
  {
    auto stmt = connection.cached(
        "SELECT fact.id, fact.facet, fact.kind, fact.value, fact.normalized, fact.origin, fact.extractor, "
        "fact.status, fact.confidence, fact.as_of, fact.first_seen, fact.last_seen, fact.fact_key FROM person_fact "
        "fact WHERE fact.person_id = ?1 ORDER BY fact.facet, fact.kind, fact.fact_key");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
    const auto optional_int = [&](int i) {
      return stmt->column_is_null(i) ? std::nullopt : std::optional<std::int64_t>(stmt->column_int64(i));
    };
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      const auto facet = parse_text<FactFacet>(kFacets, stmt->column_text_or_empty(1));
      const auto origin = parse_text<FactOrigin>(kOrigins, stmt->column_text_or_empty(5));
      const auto status = parse_text<FactStatus>(kStatuses, stmt->column_text_or_empty(7));
      if (!facet || !origin || !status) return fail(StoreErrorKind::schema_error);
      PersonFact fact;
      fact.id = stmt->column_int64(0);
      fact.facet = *facet;
      fact.kind = stmt->column_text_or_empty(2);
      fact.value = stmt->column_text_or_empty(3);
      fact.normalized = stmt->column_text_or_empty(4);
      fact.origin = *origin;
      fact.extractor = stmt->column_text_or_empty(6);
      fact.status = *status;
      if (!stmt->column_is_null(8)) fact.confidence = stmt->column_double(8);
      fact.as_of = optional_int(9);
      fact.first_seen = optional_int(10);
      fact.last_seen = optional_int(11);
      fact.fact_key = stmt->column_text_or_empty(12);
      facts.push_back(std::move(fact));
    }
  }
  for (PersonFact& fact : facts) {
    bool known = true;
    if (auto s = for_each_row(
            connection,
            "SELECT locator_kind, locator, quote_start, quote_end, quote_sha256 FROM person_fact_evidence "
            "WHERE fact_id = ?1 ORDER BY ordinal",
            [&](const Statement& row) {
              const auto offset = [&](int i) -> std::optional<std::uint64_t> {
                if (row.column_is_null(i) || row.column_int64(i) < 0) return std::nullopt;
                return static_cast<std::uint64_t>(row.column_int64(i));
              };
              const auto kind = parse_text<FactLocatorKind>(kLocatorKinds, row.column_text_or_empty(0));
              if (!kind) {
                known = false;
                return;
              }
              fact.evidence.push_back(
                  FactEvidence{*kind, row.column_text_or_empty(1), offset(2), offset(3), row.column_text(4)});
            },
            fact.id);
        !s) {
      return fail(s.error());
    }
    if (!known) return fail(StoreErrorKind::schema_error);
  }
  return facts;
}

std::string person_facts_digest(std::span<const PersonFact> facts) {
  std::vector<std::string> lines;
  lines.reserve(facts.size());
  for (const PersonFact& fact : facts) lines.push_back(fact.fact_key + "|" + std::string(fact_status_text(fact.status)));
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += lines[i];
  }
  return sha256_hex(joined);
}

}  // namespace velk::graph
