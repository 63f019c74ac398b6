#include "velk-graph/src/people_search/people_search_engine.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "native/src/utf8_text.h"
#include "velk-graph/src/merge/feature_transactions.h"
#include "velk-graph/src/passage/evidence_passage.h"
#include "velk-graph/src/passage/hybrid_evidence_search.h"
#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/people_search/claim_candidates.h"
#include "velk-graph/src/people_search/evidence_resolution.h"
#include "velk-graph/src/person_profile/projection_readiness.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/connection_pool.h"

namespace velk::graph::people_search {
namespace {

class AbsentEmbedder final : public QueryEmbedder {
 public:
  bool installed() const override { return false; }
  StoreResult<std::vector<float>> embed_query(std::string_view, const std::atomic<bool>&) override {
    return fail(StoreErrorKind::internal_error);
  }
  semantic::QueryEmbeddingIdentity identity() const override { return {}; }
};

class AbsentReranker final : public PassageReranker {
 public:
  bool installed() const override { return false; }
  std::string model_label() const override { return {}; }
  StoreResult<std::optional<std::vector<float>>> score(std::string_view, const std::vector<std::string>&,
                                                       const std::atomic<bool>&) override {
    return std::optional<std::vector<float>>{};
  }
};

constexpr std::int64_t kSearchCacheKib = 64 * 1024;

bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_acquire); }

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t pos = begin;
    auto cp = native::next_code_point(text, pos);
    if (!cp || !u_isUWhiteSpace(static_cast<UChar32>(*cp))) break;
    begin = pos;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    auto cp = native::next_code_point(text, pos);
    if (!cp || pos != end || !u_isUWhiteSpace(static_cast<UChar32>(*cp))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// People of the contact projection the owner may see as contacts, strongest
// first, at most the pool cap, and how many there are in all.
struct CandidatePool {
  std::vector<std::int64_t> ids;
  std::uint64_t total = 0;
};

const std::string& pool_where_sql() {
  static const std::string sql =
      " FROM contact_projection listed JOIN person listed_person ON listed_person.id = listed.person_id WHERE " +
      person_visibility_filter("listed.person_id") + " AND " + person_eligibility_predicate("listed_person");
  return sql;
}

StoreResult<CandidatePool> read_candidate_pool(Connection& connection) {
  CandidatePool pool;
  // One pass reads every matching person; only a population above the cap
  // needs the strongest-first order to choose whom to keep.
  static const std::string all_sql = "SELECT listed.person_id" + pool_where_sql();
  static const std::string capped_sql = "SELECT listed.person_id" + pool_where_sql() +
                                        " ORDER BY listed.strength DESC, listed.last_interaction_at DESC, "
                                        "listed.public_id LIMIT " +
                                        std::to_string(kPoolCap);
  const auto read_ids = [&](const std::string& sql) -> StoreStatus {
    pool.ids.clear();
    auto stmt = connection.cached(sql);
    if (!stmt) return fail(stmt.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) return {};
      pool.ids.push_back(stmt->column_int64(0));
    }
  };
  if (auto s = read_ids(all_sql); !s) return fail(s.error());
  pool.total = pool.ids.size();
  if (pool.ids.size() > kPoolCap) {
    if (auto s = read_ids(capped_sql); !s) return fail(s.error());
  }
  std::sort(pool.ids.begin(), pool.ids.end());
  pool.ids.erase(std::unique(pool.ids.begin(), pool.ids.end()), pool.ids.end());
  return pool;
}

// The contact row of one person, or nothing when the person has none.
StoreResult<std::optional<ContactListRow>> read_listed_contact_row(Connection& connection, std::int64_t person_id) {
  auto stmt = connection.cached(
      "SELECT listed.public_id, listed.external_id, listed.label, listed.tier, listed.direct_count, "
      "listed.group_count, listed.shared_group_count, listed.owner_active_group_count, listed.last_interaction_at, "
      "listed.strength, listed.is_service, "
      "EXISTS (SELECT 1 FROM person_dirty_layer dirty WHERE dirty.person_id = listed.person_id) "
      "FROM contact_projection listed WHERE listed.person_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(person_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ContactListRow>{};
  ContactListRow out;
  out.public_id = stmt->column_text_or_empty(0);
  out.external_id = stmt->column_text_or_empty(1);
  out.label = stmt->column_text_or_empty(2);
  out.tier = stmt->column_text_or_empty(3);
  out.direct_count = stmt->column_int64(4);
  out.group_count = stmt->column_int64(5);
  out.shared_group_count = stmt->column_int64(6);
  out.owner_active_group_count = stmt->column_int64(7);
  if (!stmt->column_is_null(8)) out.last_interaction_at = stmt->column_int64(8);
  out.strength = stmt->column_double(9);
  out.is_service = stmt->column_int64(10) != 0;
  out.derived_stale = stmt->column_int64(11) != 0;
  return std::optional<ContactListRow>(std::move(out));
}

std::string json_ids(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

constexpr std::string_view kContextIntents[] = {"mixed", "conversation", "experience", "participation", "approach"};
constexpr std::string_view kContextSources[] = {"telegram", "whatsapp", "linkedin", "facebook",
                                                "twitter",  "gmail",    "apple_mail"};

bool one_of(std::string_view value, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

StoreStatus validate_context(const ContextRequest& context) {
  if (context.intent && !one_of(*context.intent, kContextIntents)) return fail(StoreErrorKind::invalid_selection);
  if (context.source && !one_of(*context.source, kContextSources)) return fail(StoreErrorKind::invalid_selection);
  return {};
}

PeopleSearchAnswer empty_answer() { return PeopleSearchAnswer{}; }

}  // namespace

std::shared_ptr<QueryEmbedder> not_installed_embedder() { return std::make_shared<AbsentEmbedder>(); }
std::shared_ptr<PassageReranker> not_installed_reranker() { return std::make_shared<AbsentReranker>(); }

std::optional<std::string_view> platform_name(std::uint8_t code) {
  static constexpr std::string_view kNames[] = {"telegram", "whatsapp", "linkedin",  "facebook",
                                                "twitter",  "gmail",    "apple_mail"};
  if (code < std::size(kNames)) return kNames[code];
  return std::nullopt;
}

std::uint32_t evidence_hit_limit(std::uint8_t mode, std::uint32_t people_limit) {
  return mode == 3 ? std::max(kEvidenceHitLimit, 2 * people_limit) : kEvidenceHitLimit;
}

std::string_view hit_platform_name(const std::optional<std::string>& account_platform) {
  if (!account_platform) return "other";
  const std::string& p = *account_platform;
  if (p == "telegram" || p == "whatsapp" || p == "gmail" || p == "linkedin" || p == "facebook") return p;
  if (p == "twitter") return "x";
  if (p == "apple") return "imessage";
  return "other";
}

StoreResult<bool> rerank_top_hits(Connection& connection, std::string_view query, std::vector<RankedHit>& hits,
                                  const RerankHook& hook, const std::atomic<bool>& cancel) {
  const std::size_t n = std::min(hits.size(), hook.top_n);
  if (n == 0 || !hook.score) return false;
  auto reader = passage::PassageReader::open(connection);
  if (!reader) return fail(reader.error());
  std::vector<std::string> passages;
  passages.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (cancelled(cancel)) return fail(StoreErrorKind::cancelled);
    auto text = reader->source_text(hits[i].evidence_key);
    if (!text) return fail(text.error());
    passages.push_back(std::move(*text));
  }
  auto scores = hook.score(query, passages);
  if (!scores) return fail(scores.error());
  if (!*scores || (*scores)->size() != n) return false;
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  const auto& s = **scores;
  // b goes after a unless b's score is greater; a score that does not
  // compare never moves past its neighbours.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return s[b] < s[a]; });
  std::vector<RankedHit> top;
  top.reserve(n);
  for (std::size_t i : order) top.push_back(std::move(hits[i]));
  std::move(top.begin(), top.end(), hits.begin());
  return true;
}

StoreResult<LexicalListing> list_lexical_people(Connection& connection, std::string_view text,
                                                std::vector<RankedHit> hits, std::uint32_t people_limit,
                                                std::uint32_t hits_per_person,
                                                semantic::RevisionSnippetReader& snippets,
                                                const std::atomic<bool>& cancel) {
  std::vector<RankedHit> candidates;
  for (auto& hit : hits) {
    if (hit.lexical) candidates.push_back(std::move(hit));
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RankedHit& a, const RankedHit& b) { return a.lexical_rank < b.lexical_rank; });
  LexicalListing listing;
  std::unordered_map<std::int64_t, std::uint32_t> taken;
  std::vector<RankedHit*> selected;
  for (auto& hit : candidates) {
    auto found = taken.find(hit.author_person_id);
    if (found == taken.end()) {
      if (listing.persons.size() >= people_limit) continue;
      listing.persons.push_back(hit.author_person_id);
      found = taken.emplace(hit.author_person_id, 0).first;
    }
    if (found->second >= hits_per_person) continue;
    ++found->second;
    selected.push_back(&hit);
  }
  auto reader = passage::PassageReader::open(connection);
  if (!reader) return fail(reader.error());
  const auto terms = passage::passage_terms_for_query(text);
  for (RankedHit* hit : selected) {
    if (cancelled(cancel)) return fail(StoreErrorKind::cancelled);
    if (!hit->snippet) {
      auto snippet = snippets.snippet_for_revision(hit->revision_id);
      if (!snippet) return fail(snippet.error());
      hit->snippet = std::move(*snippet);
    }
    auto built = reader->load(hit->evidence_key, nullptr, terms);
    if (!built) return fail(built.error());
    if (*built) listing.passages.push_back(std::move(**built));
  }
  return listing;
}

namespace {

// The engine's reads, all inside one read transaction of `connection`.
StoreResult<PeopleSearchAnswer> search_in_read_transaction(Connection& connection, bool read_only_store,
                                                           const PeopleSearchRequest& request, std::string_view trimmed,
                                                           QuerySide& query,
                                                           const RerankHook* rerank, std::uint8_t mode,
                                                           const std::atomic<bool>& cancel,
                                                           const std::optional<ContextRequest>& context) {

  PeopleSearchAnswer answer;
  auto stage_start = std::chrono::steady_clock::now();
  const auto lap = [&stage_start](std::uint64_t& into) {
    const auto now = std::chrono::steady_clock::now();
    into = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - stage_start).count());
    stage_start = now;
  };
  auto freshness = check_contact_projection_freshness(connection);
  if (!freshness) return fail(freshness.error());
  answer.projection_stale = *freshness != ProjectionFreshness::current;
  if (answer.projection_stale && read_only_store) return fail(StoreErrorKind::busy);

  // 11-12. A context request becomes a specification; its claim-backed
  // items name the candidate people.
  std::optional<std::unordered_set<std::int64_t>> claim_people;
  if (context) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto specification = open_context_specification(connection, context->knowledge, now, context->source, std::nullopt);
    if (!specification) return fail(specification.error());
    auto candidates = read_professional_claim_candidates(connection, *specification);
    if (!candidates) return fail(candidates.error());
    if (*candidates) {
      claim_people.emplace();
      for (const auto& candidate : **candidates) claim_people->insert(candidate.person_id);
    }
  }

  lap(answer.stage_times.projection_probe);
  auto pool = read_candidate_pool(connection);
  if (!pool) return fail(pool.error());
  if (claim_people) {
    std::erase_if(pool->ids, [&](std::int64_t id) { return !claim_people->contains(id); });
    pool->total = pool->ids.size();
  }
  if (pool->ids.empty()) {
    answer.context_ranking_unavailable = context.has_value();
    return answer;
  }
  const bool pool_capped = pool->ids.size() < pool->total;

  // 17. The query vector is only kept against a generation it matches.
  bool semantic_incomplete = false;
  if (query.vector && !request.lexical_only) {
    if (!query.identity) {
      query.vector.reset();
    } else {
      auto status = semantic::resolve_semantic_side(connection, query.vector, *query.identity, true, &query.snapshot);
      if (!status) return fail(status.error());
      semantic_incomplete = status->kind == semantic::SemanticStatusKind::incomplete;
    }
  }

  // Evidence search: the full-text side only while no semantic search is
  // wired; the pool's authors only, no snippets on the batched path (they
  // are read for the shown hits alone).
  const std::uint32_t hit_limit = evidence_hit_limit(mode, request.people_limit);
  passage::HybridEvidenceRequest evidence_request;
  evidence_request.query = std::string(trimmed);
  if (!request.lexical_only) evidence_request.query_vector = query.vector;
  if (auto name = platform_name(request.platform)) evidence_request.platform = std::string(*name);
  evidence_request.lexical_limit = hit_limit;
  evidence_request.exclude_deleted = true;
  semantic::LexicalSearchOptions options;
  options.author_person_pool = json_ids(pool->ids);
  // Desktop searches rank in batches; the agent modes keep the single query.
  options.batched_ranking = mode < 2;
  options.no_snippets = true;
  evidence_request.lexical_options = options;
  lap(answer.stage_times.pool);
  auto evidence = passage::hybrid_evidence_search(connection, evidence_request, hit_limit, false, cancel);
  if (!evidence) {
    // A text without any searchable word matches nothing.
    return fail(evidence.error());
  }
  answer.retrieval_mode = evidence->mode;
  answer.coverage_code = evidence->coverage_code;

  // 19-20. Resolve and keep: resolved, authored inside the pool, first
  // occurrence of each revision.
  std::vector<std::string> keys;
  keys.reserve(evidence->hits.size());
  for (const auto& hit : evidence->hits) keys.push_back(hit.evidence_key);
  lap(answer.stage_times.evidence);
  auto resolved = resolve_evidence_keys(connection, keys, cancel);
  if (!resolved) return fail(resolved.error());
  const std::unordered_set<std::int64_t> pool_set(pool->ids.begin(), pool->ids.end());
  std::unordered_set<std::int64_t> seen_revisions;
  std::unordered_set<std::int64_t> lexical_revisions;
  std::vector<RankedHit> kept;
  for (const auto& hit : evidence->hits) {
    const auto found = resolved->find(hit.evidence_key);
    if (found == resolved->end()) continue;
    const ResolvedEvidence& r = found->second;
    if (!r.author_person_id || !pool_set.contains(*r.author_person_id)) continue;
    if (!seen_revisions.insert(r.revision_id).second) continue;
    RankedHit ranked;
    ranked.evidence_key = hit.evidence_key;
    ranked.revision_id = r.revision_id;
    ranked.author_person_id = *r.author_person_id;
    ranked.direct_chat = r.direct_chat;
    ranked.platform = r.platform;
    ranked.lexical = hit.lexical.has_value();
    ranked.lexical_rank = hit.lexical_rank.value_or(0);
    if (hit.lexical) ranked.snippet = hit.lexical->snippet;
    if (ranked.lexical) lexical_revisions.insert(r.revision_id);
    kept.push_back(std::move(ranked));
  }

  // 21-23. Snippets for the full-text hits, then reranking of the top.
  auto match = passage::join_evidence_conditions(trimmed);
  if (!match) return fail(match.error());
  auto snippets = semantic::open_revision_snippet_reader(connection, *match);
  if (!snippets) return fail(snippets.error());
  // 22. The plain full-text listing, when the semantic side took part.
  if (!request.lexical_only && evidence->mode != 0) {
    auto listing = list_lexical_people(connection, trimmed, kept, request.people_limit, request.hits_per_person,
                                       *snippets, cancel);
    if (!listing) return fail(listing.error());
    answer.lexical_people.emplace();
    for (std::int64_t person : listing->persons) {
      auto id = read_contact_public_id(connection, person);
      if (!id) return fail(id.error());
      if (*id) answer.lexical_people->push_back(std::move(**id));
    }
  }

  if (rerank && request.rerank && rerank->top_n != 0) {
    auto used = rerank_top_hits(connection, trimmed, kept, *rerank, cancel);
    if (!used) return fail(used.error());
  }

  // 24. Group by author in hit order.
  struct Grouped {
    std::uint64_t count = 0;
    std::vector<std::size_t> shown;
  };
  std::vector<std::int64_t> ranked_people;
  std::unordered_map<std::int64_t, Grouped> groups;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto [it, inserted] = groups.try_emplace(kept[i].author_person_id);
    if (inserted) ranked_people.push_back(kept[i].author_person_id);
    ++it->second.count;
    if (it->second.shown.size() < request.hits_per_person) it->second.shown.push_back(i);
  }
  answer.total_people = ranked_people.size();
  for (const auto& [person, group] : groups) answer.total_hits += group.count;

  lap(answer.stage_times.resolution);
  // 26-27. Walk the ranked people while slots remain.
  auto reader = passage::PassageReader::open(connection);
  if (!reader) return fail(reader.error());
  const auto terms = passage::passage_terms_for_query(trimmed);
  std::uint32_t slots = request.people_limit;
  bool stale_found = false;
  for (std::int64_t person : ranked_people) {
    if (slots == 0) break;
    if (cancelled(cancel)) return fail(StoreErrorKind::cancelled);
    const Grouped& group = groups[person];
    auto row = read_listed_contact_row(connection, person);
    if (!row) return fail(row.error());
    --slots;
    const auto drop = [&] {
      answer.total_people = answer.total_people > 0 ? answer.total_people - 1 : 0;
      answer.total_hits = answer.total_hits > group.count ? answer.total_hits - group.count : 0;
    };
    if (!*row) {
      drop();
      continue;
    }
    PeopleSearchPerson shown;
    shown.person_id = person;
    shown.contact = std::move(**row);
    shown.hit_count = group.count;
    for (std::size_t index : group.shown) {
      RankedHit& hit = kept[index];
      if (hit.lexical && !hit.snippet) {
        auto snippet = snippets->snippet_for_revision(hit.revision_id);
        if (!snippet) return fail(snippet.error());
        hit.snippet = std::move(*snippet);
      }
      if (!request.lexical_only && semantic_incomplete && !stale_found) {
        auto stale = probe_evidence_staleness(connection, hit.evidence_key);
        if (!stale) return fail(stale.error());
        stale_found = *stale;
      }
      auto passage = reader->load(hit.evidence_key, nullptr, terms);
      if (!passage) return fail(passage.error());
      if (!*passage) continue;
      PeopleSearchHitRecord record;
      record.message = std::move((*passage)->revision.message);
      record.excerpt = std::move((*passage)->excerpt);
      const bool exact = lexical_revisions.contains(hit.revision_id);
      record.match_kind = exact ? "exact" : "semantic";
      if (hit.lexical) {
        record.snippet = hit.snippet.value_or(record.excerpt);
      } else if (exact) {
        auto snippet = snippets->snippet_for_revision(hit.revision_id);
        if (!snippet) return fail(snippet.error());
        record.snippet = snippet->value_or("");
      } else {
        record.snippet = record.excerpt;
      }
      if (!passage::parse_revision_key(hit.evidence_key)) record.chunk_id = hit.evidence_key;
      record.chat_kind = hit.direct_chat ? "direct" : "group";
      record.platform = std::string(hit_platform_name(hit.platform));
      shown.hits.push_back(std::move(record));
    }
    if (shown.hits.empty()) {
      drop();
      continue;
    }
    answer.people.push_back(std::move(shown));
  }

  lap(answer.stage_times.walk);
  // 31-32. What the answer may lack.
  if (!request.lexical_only) {
    if (stale_found) {
      answer.degraded_reason = "stale_embedding_generation";
    } else if (query.snapshot.semantic_stale) {
      answer.degraded_reason = "semantic_stale";
    } else {
      answer.degraded_reason = evidence->coverage_code;
    }
  }
  answer.pool_truncated = pool_capped;
  // Without knowledge ranking a context request cannot reorder anything.
  answer.context_ranking_unavailable = context.has_value();
  return answer;
}

}  // namespace

StoreResult<PeopleSearchAnswer> search_people_by_evidence(const Store& store, const PeopleSearchRequest& request,
                                                          QuerySide query,
                                                          const RerankHook* rerank, std::uint8_t mode,
                                                          const std::atomic<bool>& cancel,
                                                          const std::optional<ContextRequest>& context) {
  // 1. Validation.
  const std::string_view trimmed = trim_unicode_space(request.text);
  const std::uint32_t people_max = mode == 3 ? kMaxWidePeopleLimit : kMaxPeopleLimit;
  if (trimmed.empty() || request.people_limit == 0 || request.people_limit > people_max ||
      request.hits_per_person == 0 || request.hits_per_person > kMaxHitsPerPerson) {
    return fail(StoreErrorKind::invalid_selection);
  }
  if (request.text.size() > kMaxEngineTextBytes) return fail(StoreErrorKind::record_limit);
  if (cancelled(cancel)) return fail(StoreErrorKind::cancelled);
  // 3-4. Answers that need no database: mail platforms carry no chat
  // evidence, and a filter on hidden people finds nobody to search.
  if (!context && request.platform >= 5 && request.platform <= 254) return empty_answer();
  if (request.visibility == "hidden") return empty_answer();
  if (context) {
    if (auto v = validate_context(*context); !v) return fail(v.error());
  }

  // One search reads the same message rows in several stages; a larger
  // page cache for this checkout (when a permit is free) keeps them decrypted.
  std::unique_ptr<CachePermit> cache_permit;
  auto pooled = store.connection();
  if (!pooled) return fail(pooled.error());
  if (store.pool_ptr()) {
    if (auto r = reserve_large_cache(cache_permit, *store.pool_ptr(), **pooled, kSearchCacheKib); !r) {
      return fail(r.error());
    }
  }
  return run_rolled_back_read(**pooled, [&](Connection& connection) {
    return search_in_read_transaction(connection, store.read_only(), request, trimmed, query, rerank, mode,
                                      cancel, context);
  });
}

StoreResult<PeopleSearchAnswer> run_people_search(const PeopleSearchServices& services,
                                                  const PeopleSearchRequest& request, std::uint8_t mode,
                                                  const std::atomic<bool>& cancel,
                                                  const std::optional<ContextRequest>& context) {
  if (request.text.size() > kMaxServiceTextBytes) return fail(StoreErrorKind::record_limit);
  if (cancelled(cancel)) return fail(StoreErrorKind::cancelled);

  QuerySide query;
  query.snapshot.state = services.semantic_state;
  query.snapshot.deferred = services.deferred_vectors;
  query.snapshot.semantic_stale = services.semantic_stale;
  const std::string_view trimmed = trim_unicode_space(request.text);
  if (!request.lexical_only && services.embedder && services.embedder->installed()) {
    query.identity = services.embedder->identity();
    if (!trimmed.empty()) {
      auto vector = services.embedder->embed_query(trimmed, cancel);
      if (!vector) {
        const auto kind = vector.error().kind;
        if (kind == StoreErrorKind::cancelled || kind == StoreErrorKind::record_limit) return fail(kind);
        return fail(StoreErrorKind::internal_error);
      }
      query.vector = std::move(*vector);
    }
  }

  bool reranked = false;
  std::optional<RerankHook> hook;
  if (request.rerank && services.reranker && services.reranker->installed()) {
    hook = RerankHook{[&](std::string_view query, const std::vector<std::string>& passages)
                          -> StoreResult<std::optional<std::vector<float>>> {
                        auto scores = services.reranker->score(query, passages, cancel);
                        if (!scores) {
                          if (scores.error().kind == StoreErrorKind::cancelled) return fail(scores.error());
                          return std::optional<std::vector<float>>{};
                        }
                        if (*scores && (*scores)->size() == passages.size()) reranked = true;
                        return scores;
                      },
                      kRerankTopN};
  }
  auto answer = search_people_by_evidence(services.store, request, std::move(query), hook ? &*hook : nullptr,
                                          context ? 0 : mode, cancel, context);
  if (!answer) return answer;
  if (reranked) answer->reranker = services.reranker->model_label();
  return answer;
}

}  // namespace velk::graph::people_search
