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

// Rebuilds the person group and tier layers as of `now` (whole Unix seconds)
// in one immediate transaction; the caller holds the writer lock.
// "cancelled" when a token of the run is set.
//
// This build aggregates Telegram only: every person's rows of
// `person_group_aggregate` for Telegram group containers and the
// "telegram_direct" rows of `person_channel_aggregate` are rebuilt from the
// stored messages; the rows of the other platforms and channels, whose
// builders do not exist yet, are left as they are. The layer's state then
// records the current source change sequence.
StoreStatus rebuild_group_tier_layers(const Store& store, std::int64_t now,
                                      std::span<const CancellationToken> run);

// The Telegram group rows of every person, on the caller's connection inside
// its transaction (the caller deletes the rows it rebuilds). A message counts
// once per server event: in shared containers (supergroups and channels) a
// numeric message id names the same event in every account that sees the
// container; an event whose copies name two authors counts for nobody.
// Answers the rows inserted.
StoreResult<std::int64_t> rebuild_telegram_group_rows(Connection& connection);

}  // namespace velk::graph
