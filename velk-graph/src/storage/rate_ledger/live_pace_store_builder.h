#pragma once
// The ledger's store objects as the live runtime builds them once per
// process: the persistent pace store with its flood policy, the login
// admission store and the export-gap store bound to the owner's Telegram
// account. All share the workspace store and its writer lock.
#include <memory>
#include <string>

#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/rate_ledger/auth_attempt_store.h"
#include "velk-graph/src/storage/rate_ledger/export_gap_store.h"
#include "velk-graph/src/storage/rate_ledger/rate_ledger_store.h"

namespace velk::graph {

struct LivePaceStores {
  std::shared_ptr<PaceStore> pace;
  std::shared_ptr<AuthAttemptStore> auth_attempts;
  std::shared_ptr<ExportGapStore> export_gaps;
};

// `scope_key`: the workspace's secret key material for scope hashes.
// `telegram_account_external_id`: the owner's account, as `source_account`
// holds it. The policy is checked by each flood-state write.
LivePaceStores build_live_pace_store(const Store& store, const SecretString& scope_key, const FloodPolicy& policy,
                                     std::string telegram_account_external_id);

}  // namespace velk::graph
