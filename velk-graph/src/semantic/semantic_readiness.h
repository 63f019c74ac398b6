#pragma once
// What the semantic side of a search may rely on. A query vector is only
// comparable with an embedding generation built by the same model, backend,
// manifest contract and chunker; this decides whether the active
// generation matches, whether a matching one is still being built, and
// whether the active one covers all the evidence it should. Verdicts are
// kept in the semantic state so that an unchanged graph does not rerun the
// coverage query.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/semantic/deferred_vectors.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::semantic {

// The one chunker this system builds and accepts (202 bytes).
inline constexpr std::string_view kChunkerContract =
    "unit-chunks;context-unit;gap-s=1800;body-bytes=1800;header-bytes=240;split=utf8-bytes=1800/overlap=160;"
    "noise-bytes=20;phatic-words=6;empty=transparent;header-gap-s=1800;v2;gmail-authored-normalized=1;v3";
static_assert(kChunkerContract.size() == 202);

inline constexpr std::size_t kMaxContractBytes = 4096;

struct QueryEmbeddingIdentity {
  std::string manifest_id;
  std::string backend;
  std::string contract_hash;
  std::string chunker;
};

struct BuildingGeneration {
  std::string id;
  std::int64_t dimension = 0;
  std::int64_t total_jobs = 0;
  std::int64_t completed_jobs = 0;
};

enum class SemanticStatusKind : std::uint8_t { ready, incomplete, building, no_generation, identity_mismatch };

struct SemanticStatus {
  SemanticStatusKind kind = SemanticStatusKind::no_generation;
  std::optional<std::string> generation_id;  // ready and incomplete
  std::optional<BuildingGeneration> building;
};

// 0 ready, 1 incomplete, 2 still to be computed.
inline constexpr std::uint8_t kVerdictReady = 0;
inline constexpr std::uint8_t kVerdictIncomplete = 1;
inline constexpr std::uint8_t kVerdictUnknown = 2;

struct ReadinessVerdictRecord {
  std::string generation_id;
  std::int64_t change_reading = 0;
  std::uint8_t verdict = kVerdictUnknown;
};

// The store's semantic state: the last verdict and the published-verdict
// signal the resident-vector worker waits on.
struct SemanticRuntimeState {
  std::mutex mutex;
  std::condition_variable published;
  std::optional<ReadinessVerdictRecord> last_verdict;
  bool verdict_published = false;
  std::uint8_t published_verdict = kVerdictUnknown;
};

// One search's copy of what the semantic state held when it began.
struct SemanticRuntimeSnapshot {
  std::shared_ptr<SemanticRuntimeState> state;
  // Copied only while the change reading is unchanged.
  std::optional<ReadinessVerdictRecord> last_verdict;
  std::optional<std::int64_t> change_reading;
  // The verified query runtime: the generation and its status byte.
  std::optional<std::pair<std::string, std::uint8_t>> verified_runtime;
  bool semantic_backend = false;
  bool semantic_stale = false;
  // The resident-vector worker, when one runs.
  std::shared_ptr<DeferredVectorsState> deferred;
};

std::uint8_t cached_readiness_verdict(const SemanticRuntimeSnapshot* snapshot, bool publish,
                                      std::string_view generation_id);
void store_readiness_verdict(const SemanticRuntimeSnapshot& snapshot, std::string_view generation_id,
                             std::uint8_t verdict);

// True when coverage work is pending for the generation.
StoreResult<bool> compute_index_incomplete(Connection& connection, std::string_view generation_id);

// The newest building generation of this identity with its job counts;
// nothing when none has jobs yet.
StoreResult<std::optional<BuildingGeneration>> find_building_generation(Connection& connection,
                                                                        const QueryEmbeddingIdentity& identity);

// Decides the semantic status of a query that has a vector, and drops the
// vector when it cannot be used (no generation, identity mismatch, or an
// incomplete generation while `keep_incomplete` is off).
StoreResult<SemanticStatus> resolve_semantic_side(Connection& connection, std::optional<std::vector<float>>& vector,
                                                  const QueryEmbeddingIdentity& identity, bool keep_incomplete,
                                                  const SemanticRuntimeSnapshot* snapshot);

// The statement that loads resident vectors of candidate chunks: ?1 the
// generation id, ?15 a JSON array of chunk ids.
const std::string& resident_vector_candidate_sql();

}  // namespace velk::graph::semantic
