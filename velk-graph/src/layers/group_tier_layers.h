#pragma once
// The person group and tier layers: per-person aggregates over group
// conversations, derived from the source data and rebuilt when the source
// change sequence has moved past the one they were built from.
#include <cstdint>
#include <span>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

inline constexpr std::int64_t kPersonGroupLayerVersion = 14;

// True when there is something to aggregate (a chat of kind
// "twitter_conversation" or "facebook_conversation", or a row of
// `gmail_mail`) and no `derived_layer_state` row of layer
// "person_group_aggregate" at version 14 was built from the current `seq` of
// the "default" row of `source_change_state`.
StoreResult<bool> person_group_layer_stale(Connection& connection);

// Rebuilds the person group and tier layers as of `now` (whole Unix seconds);
// the caller holds the writer lock. "cancelled" when a token of the run is set.
//
// This build has no group or tier aggregation yet: after the cancellation
// check it changes nothing, so the layer stays stale and is rebuilt once the
// aggregation exists.
StoreStatus rebuild_group_tier_layers(const Store& store, std::int64_t now,
                                      std::span<const CancellationToken> run);

}  // namespace velk::graph
