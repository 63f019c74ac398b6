#pragma once
// Rebuilding the stored contact projection (`contact_projection` and its
// machine-sourced twin). The next projection is computed into temporary
// tables on a connection of its own in one read transaction, then the
// difference is written in bounded slices through the background writer, so
// the owner's own writes are never held up for long. Only rows that really
// changed are written: an unchanged person costs no trigger and no
// generation bump.
#include <chrono>
#include <cstdint>

#include "velk-graph/src/person_profile/projection_readiness.h"
#include "velk-graph/src/storage/migration/contact_projection_membership.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;


// Persons per write slice: the first slice, and the bounds of adaptation.
inline constexpr std::int64_t kProjectionSliceStart = 256;
inline constexpr std::int64_t kProjectionSliceMin = 32;
inline constexpr std::int64_t kProjectionSliceMax = 4096;

enum class ProjectionRefreshStatus : std::uint8_t { current, applied, yielded, cancelled };

struct ContactProjectionRefresh {
  ProjectionRefreshStatus status = ProjectionRefreshStatus::current;
  // Time spent inside write transactions.
  std::chrono::nanoseconds write_time{0};
  // Write slices committed (the closing transaction not counted).
  int slices = 0;
};

// Brings the stored projection up to the graph. "current" without a write
// when it already is; "yielded" when another refresh runs, the store is
// closing or an owner writer waits; "cancelled" when the chain fires. A
// read-only store is refused with "invalid_selection". A refresh that stops
// early leaves the projection marked stale, never current.
StoreResult<ContactProjectionRefresh> refresh_contact_projection(const Store& store, const CancelChain& cancel);

// The refresh as the rebuild step the projection wait, the workspace opening,
// the import completion and the substrate job call: "cancelled" when the
// chain fired; a refresh that gave way counts as done (the caller probes).
StoreStatus rebuild_contact_projection(const Store& store, const CancelChain& cancel);

// The cheap change token readers key caches on; 0 before the first row.
StoreResult<std::int64_t> read_contact_projection_generation(Connection& connection);

// Rebuilds the per-tier counts from the rows when their sum differs from
// `expected_rows`; true when it did.
StoreResult<bool> repair_contact_projection_counts(Connection& connection, std::int64_t expected_rows);

}  // namespace velk::graph
