#include "velk-graph/src/layers/group_tier_layers.h"

namespace velk::graph {

StoreResult<bool> person_group_layer_stale(Connection& connection) {
  return connection.query_bool(
      "SELECT (EXISTS (SELECT 1 FROM chat WHERE kind IN ('twitter_conversation','facebook_conversation'))"
      "  OR EXISTS (SELECT 1 FROM gmail_mail))"
      " AND NOT EXISTS (SELECT 1 FROM derived_layer_state state"
      "  WHERE state.layer = 'person_group_aggregate' AND state.version = ?1"
      "   AND state.source_change_seq = (SELECT seq FROM source_change_state WHERE id = 'default'))",
      kPersonGroupLayerVersion);
}

StoreStatus rebuild_group_tier_layers(const Store& store, std::int64_t now, std::span<const CancellationToken> run) {
  (void)store;
  (void)now;
  for (const auto& token : run) {
    if (token && token->load()) return fail(StoreErrorKind::cancelled);
  }
  return {};
}

}  // namespace velk::graph
