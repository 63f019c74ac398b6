#pragma once
// Who in the owner's network talks about a subject: the people search.
// It finds evidence matching the text (full text, and meaning once a local
// embedding model and index serve it), keeps evidence written by people in
// the candidate pool, groups the hits by author, ranks the authors by their
// first hit and returns each with a bounded number of hits and passages.
//
// One search reads inside one deferred read transaction on one pooled
// connection and checks the caller's cancel flag at its checkpoints.
// Every refusal is a `StoreErrorKind`; no partial answer survives an error.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/evidence/message_evidence_search.h"
#include "velk-graph/src/people_search/contact_list.h"
#include "velk-graph/src/passage/evidence_passage.h"
#include "velk-graph/src/people_search/knowledge_filters.h"
#include "velk-graph/src/semantic/lexical_message_search.h"
#include "velk-graph/src/semantic/semantic_readiness.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::people_search {

inline constexpr std::size_t kMaxServiceTextBytes = 16384;
inline constexpr std::size_t kMaxEngineTextBytes = 4096;
inline constexpr std::uint32_t kMaxPeopleLimit = 50;
inline constexpr std::uint32_t kMaxWidePeopleLimit = 300;  // mode 3
inline constexpr std::uint32_t kMaxHitsPerPerson = 5;
inline constexpr std::size_t kPoolCap = 20000;
inline constexpr std::uint32_t kEvidenceHitLimit = 100;
inline constexpr std::size_t kRerankTopN = 10;

// Chat platform codes of a request; 5 and above up to 254 are the mail
// platforms, 255 is "no platform".
inline constexpr std::uint8_t kNoPlatform = 255;
std::optional<std::string_view> platform_name(std::uint8_t code);

struct PeopleSearchRequest {
  std::string text;
  std::uint32_t people_limit = 20;
  std::uint32_t hits_per_person = 2;
  bool lexical_only = false;
  bool rerank = false;
  std::uint8_t platform = kNoPlatform;
  // The contact filter's visibility: "visible", "all" (read as visible) or
  // "hidden" (nobody can be searched).
  std::string visibility = "visible";
};

// The interface's knowledge request: the kind of context the owner is
// after and the one source it may come from.
struct ContextRequest {
  std::optional<std::string> intent;
  std::optional<std::string> source;
  // Facet terms by kind; the interface sends none.
  KnowledgeRequest knowledge;
};

// The local embedding model as the search sees it.
class QueryEmbedder {
 public:
  virtual ~QueryEmbedder() = default;
  virtual bool installed() const = 0;
  virtual StoreResult<std::vector<float>> embed_query(std::string_view text, const std::atomic<bool>& cancel) = 0;
  // The model, backend, manifest contract and chunker the vectors come from.
  virtual semantic::QueryEmbeddingIdentity identity() const = 0;
};

// The cross-encoder reranking model. `score` gives one score per passage,
// or nothing when the model failed or is unavailable.
class PassageReranker {
 public:
  virtual ~PassageReranker() = default;
  virtual bool installed() const = 0;
  virtual std::string model_label() const = 0;
  virtual StoreResult<std::optional<std::vector<float>>> score(std::string_view query,
                                                               const std::vector<std::string>& passages,
                                                               const std::atomic<bool>& cancel) = 0;
};

// The production forms until the local model runtime serves them: nothing
// is installed, so no query vector is made and nothing is reranked.
std::shared_ptr<QueryEmbedder> not_installed_embedder();
std::shared_ptr<PassageReranker> not_installed_reranker();

struct PeopleSearchServices {
  explicit PeopleSearchServices(Store workspace) : store(std::move(workspace)) {}
  Store store;
  std::shared_ptr<QueryEmbedder> embedder = not_installed_embedder();
  std::shared_ptr<PassageReranker> reranker = not_installed_reranker();
  // The store's semantic state (verdict cache, resident-vector worker).
  std::shared_ptr<semantic::SemanticRuntimeState> semantic_state;
  std::shared_ptr<semantic::DeferredVectorsState> deferred_vectors;
  bool semantic_stale = false;
};

// What the entry prepared on the query side.
struct QuerySide {
  std::optional<std::vector<float>> vector;
  std::optional<semantic::QueryEmbeddingIdentity> identity;
  semantic::SemanticRuntimeSnapshot snapshot;
};

// Scores passages for the query; nothing leaves the order unchanged.
struct RerankHook {
  std::function<StoreResult<std::optional<std::vector<float>>>(std::string_view, const std::vector<std::string>&)>
      score;
  std::size_t top_n = kRerankTopN;
};

struct PeopleSearchHitRecord {
  evidence::EvidenceMessageRow message;
  std::string excerpt;
  std::string snippet;
  std::optional<std::string> chunk_id;  // the unit key; absent for a revision key
  std::string match_kind;               // "exact" or "semantic"
  std::string chat_kind;                // "direct" or "group"
  std::string platform;                 // telegram, whatsapp, gmail, linkedin, facebook, x, imessage, other
};

struct PeopleSearchPerson {
  std::int64_t person_id = 0;
  ContactListRow contact;
  std::uint64_t hit_count = 0;
  std::vector<PeopleSearchHitRecord> hits;
};

// Where one search's time went, in microseconds (for benchmarks and logs).
struct PeopleSearchStageTimes {
  std::uint64_t projection_probe = 0;
  std::uint64_t pool = 0;
  std::uint64_t evidence = 0;
  std::uint64_t resolution = 0;
  std::uint64_t walk = 0;
};

struct PeopleSearchAnswer {
  std::optional<std::string> coverage_code;  // the evidence search's semantic status
  std::vector<PeopleSearchPerson> people;
  std::optional<std::string> degraded_reason;
  std::optional<std::string> reranker;
  std::optional<std::vector<std::string>> lexical_people;
  std::uint64_t total_people = 0;
  std::uint64_t total_hits = 0;
  bool pool_truncated = false;
  bool projection_stale = false;
  std::uint8_t context_mode = 0;
  // The evidence search's mode: 2 hybrid, 1 semantic only, 0 lexical only.
  std::uint8_t retrieval_mode = 0;
  // A context request was given but no knowledge ranking could serve it.
  bool context_ranking_unavailable = false;
  PeopleSearchStageTimes stage_times;
};

// The entry of every caller (interface, goal retrieval, agent tools).
// Text over 16384 bytes is "record_limit"; a set flag is "cancelled".
StoreResult<PeopleSearchAnswer> run_people_search(const PeopleSearchServices& services,
                                                  const PeopleSearchRequest& request, std::uint8_t mode,
                                                  const std::atomic<bool>& cancel,
                                                  const std::optional<ContextRequest>& context);

// The engine; the query side and `rerank` as prepared by the entry.
StoreResult<PeopleSearchAnswer> search_people_by_evidence(const Store& store, const PeopleSearchRequest& request,
                                                          QuerySide query,
                                                          const RerankHook* rerank, std::uint8_t mode,
                                                          const std::atomic<bool>& cancel,
                                                          const std::optional<ContextRequest>& context);

// One kept evidence hit, in search order.
struct RankedHit {
  std::string evidence_key;
  std::int64_t revision_id = 0;
  std::int64_t author_person_id = 0;
  bool direct_chat = false;
  std::optional<std::string> platform;
  std::optional<std::string> snippet;  // the full-text snippet, once read
  bool lexical = false;                // found by the full-text side
  std::int64_t lexical_rank = 0;       // 1-based full-text rank when `lexical`
};

struct LexicalListing {
  std::vector<std::int64_t> persons;
  std::vector<passage::EvidencePassage> passages;
};

// The plain full-text view of the kept hits: people ordered by the rank of
// their best full-text hit (at most `people_limit`), each with at most
// `hits_per_person` passages.
StoreResult<LexicalListing> list_lexical_people(Connection& connection, std::string_view text,
                                                std::vector<RankedHit> hits, std::uint32_t people_limit,
                                                std::uint32_t hits_per_person,
                                                semantic::RevisionSnippetReader& snippets,
                                                const std::atomic<bool>& cancel);

// Reorders the first `hook.top_n` hits by the hook's scores, higher first,
// stably; a wrong number of scores leaves the order. True when the hook's
// scores were used.
StoreResult<bool> rerank_top_hits(Connection& connection, std::string_view query, std::vector<RankedHit>& hits,
                                  const RerankHook& hook, const std::atomic<bool>& cancel);

// How many evidence hits the engine asks for: 100, or in the wide mode 3
// twice the people limit when that is more.
std::uint32_t evidence_hit_limit(std::uint8_t mode, std::uint32_t people_limit);

// The hit platform name of an account platform.
std::string_view hit_platform_name(const std::optional<std::string>& account_platform);

}  // namespace velk::graph::people_search
