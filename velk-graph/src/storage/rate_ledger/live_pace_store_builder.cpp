#include "velk-graph/src/storage/rate_ledger/live_pace_store_builder.h"

namespace velk::graph {

LivePaceStores build_live_pace_store(const Store& store, const SecretString& scope_key, const FloodPolicy& policy,
                                     std::string telegram_account_external_id) {
  LivePaceStores stores;
  stores.pace = std::make_shared<PersistentPaceStore>(store, scope_key, policy);
  stores.auth_attempts = std::make_shared<PersistentAuthAttemptStore>(store, scope_key);
  stores.export_gaps = std::make_shared<PersistentExportGapStore>(store, std::move(telegram_account_external_id));
  return stores;
}

}  // namespace velk::graph
