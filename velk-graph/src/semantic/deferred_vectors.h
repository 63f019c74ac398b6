#pragma once
// The resident-vector worker's state as a semantic search consults it: the
// probe that says whether the resident vectors serve a generation, the
// refresh request, and the digest under which identical deferred requests
// share one result.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::semantic {

// Shared with the worker, behind its lock.
struct DeferredVectorsState {
  std::mutex mutex;
  std::condition_variable wake;
  bool has_resident = false;
  std::uint64_t resident_identity = 0;  // which resident copy is loaded
  std::optional<std::string> recorded_key;
  std::uint64_t recorded_for_identity = 0;
  std::optional<std::string> in_flight_key;
  std::uint64_t resident_count = 0;
  std::uint64_t author_people_count = 0;
  bool refresh_requested = false;
};

// 0 no resident vectors; 1 the job in flight is for this key; 2 stale;
// 3 + n a fresh resident copy for this key holding count n.
std::uint64_t probe_deferred_vectors(DeferredVectorsState& state, std::string_view generation_key);

// Sets the refresh flag and wakes the worker; never waits for a refresh.
void request_deferred_vectors_refresh(DeferredVectorsState& state);

// The evidence filter of a deferred request; members written only when set.
struct DeferredEvidenceFilter {
  std::optional<std::string> author_identity_id;
  std::optional<std::string> chat_id;
  std::optional<std::string> conversation_with_person_id;
  bool person_all = false;
  std::optional<std::string> platform;
  std::optional<std::string> artifact_id;
  std::optional<std::int64_t> occurred_at_or_after;
  std::optional<std::int64_t> occurred_at_or_before;
};

// The candidate scope; with a deferral seed the rest does not count.
struct CandidateSqlScope {
  std::optional<std::string> accounts_json;
  std::optional<std::string> platforms_json;
  std::optional<std::string> excluded_people_json;
  std::optional<std::int64_t> anchor_person;
  bool require_person = false;
  std::optional<std::string> author_people_json;
  bool person_driven = false;
  std::uint64_t author_people_count = 0;
  bool people_revisions = false;
  bool defer_snippets = false;
  std::optional<std::string> deferral_seed;
};

struct DeferredSearchRequest {
  std::string generation_key;
  std::span<const float> query_vector;
  DeferredEvidenceFilter filter;
  std::array<std::uint8_t, 2> option_bytes{};
  std::uint64_t requested = 0;
  CandidateSqlScope scope;
  std::string model_identity_a;
  std::string model_identity_b;
};

// The filter as compact JSON in its fixed member order ({} when empty).
std::string deferred_filter_json(const DeferredEvidenceFilter& filter);

// SHA-256 over the request parts in their fixed order; equal inputs give
// equal digests, vector components by their bit patterns.
StoreResult<std::array<std::uint8_t, 32>> deferred_search_digest(const DeferredSearchRequest& request);

}  // namespace velk::graph::semantic
