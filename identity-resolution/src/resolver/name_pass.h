#pragma once

// The name rules: the per-identity name-key pass (spread over scoped worker
// threads for large snapshots), the pairing of components that share an
// exact name key ("R5.address_book_name.v2", "R8.name_only.v2") and the
// transliteration rule ("R9.name_translit.v2").

#include "identity-resolution/src/resolver/candidate_recorder.h"
#include "identity-resolution/src/resolver/resolution_types.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velk::identity {

// Per identity position: its keys, sorted ascending and distinct.
using IdentityNameKeys = std::vector<std::vector<std::string>>;

// Each worker thread gets at least this many identities.
inline constexpr std::size_t kIdentitiesPerNameWorker = 4096;

// Name groups spanning this many components or more are skipped.
inline constexpr std::size_t kMaxNameGroupComponents = 9;

// The number of threads the pass uses: the smaller of the worker count and
// identities / 4096; 0 or 1 means the calling thread does all the work.
std::size_t effective_name_workers(std::size_t identities, std::size_t worker_count);

// The consecutive [begin, end) chunks the pass hands to its workers: one
// chunk of everything for one worker or fewer, else chunks of
// ceil(identities / workers), the last possibly shorter.
std::vector<std::pair<std::size_t, std::size_t>> name_pass_chunks(std::size_t identities,
                                                                 std::size_t worker_count);

// The exact name keys of several words of each identity's label and display
// names. A failure in a worker is rethrown after every worker has ended.
IdentityNameKeys compute_exact_name_keys(std::span<const SnapshotIdentity> identities, std::size_t worker_count);

// The variant name keys of several words, likewise.
IdentityNameKeys compute_variant_name_keys(std::span<const SnapshotIdentity> identities,
                                           std::size_t worker_count);

// Component-root pairs (smaller first) that the name-group pairing paired.
using NamePairedSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// "R5.address_book_name.v2" / "R8.name_only.v2" for components that share an
// exact name key; returns the pairs it paired.
NamePairedSet pair_name_groups(const IdentitySnapshot& sorted, const CandidateContext& context,
                               std::size_t worker_count, CandidateRecorder& recorder, ResolutionCounters& counters);

// "R9.name_translit.v2" for identities on different platforms whose names
// are transliterations or name variants of each other; never pairs two
// components in `name_paired` or a pair of person references that already
// has a candidate.
void propose_translit_name_candidates(const IdentitySnapshot& sorted, const CandidateContext& context,
                                      std::size_t worker_count, const NamePairedSet& name_paired,
                                      CandidateRecorder& recorder, ResolutionCounters& counters);

}  // namespace velk::identity
