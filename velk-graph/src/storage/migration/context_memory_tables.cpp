#include "velk-graph/src/storage/migration/context_memory_tables.h"

#include <array>

#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/migration/schema_runner.h"

namespace velk::graph::schema {
namespace {

struct OwnerRevisionTrigger {
  std::string_view table;
  std::string_view create;
};

// The claim-run index keeps its one canonical text; an object of that name
// with any other definition is a fault the runner reports, not something to
// paper over here.
StoreStatus ensure_claim_run_index(Connection& connection) {
  auto present = claim_run_index_state(connection);
  if (!present) return fail(present.error());
  if (*present) return {};
  return connection.exec(kClaimRunIndexSql);
}

}  // namespace

StoreStatus create_context_memory_tables(Connection& connection) {
  if (auto s = connection.exec(kContextMemoryCoreTables); !s) return s;
  if (auto s = ensure_claim_run_index(connection); !s) return s;
  for (std::string_view batch : {kContextMemoryObservationTables, kContextMemorySearchFts,
                                 kContextMemoryRetainedMeaning, kContextMemoryAnalyticsDependency,
                                 kContextMemoryAnalyticsObject, kContextMemoryAnalyticsRole}) {
    if (auto s = connection.exec(batch); !s) return s;
  }
  return ensure_owner_revision_triggers(connection);
}

StoreStatus ensure_owner_revision_triggers(Connection& connection) {
  // In the order the triggers are created.
  const std::array<OwnerRevisionTrigger, 4> triggers = {{
      {"context_memory_decision", kOwnerRevisionContextDecisionInsert},
      {"commitment_owner_decision", kOwnerRevisionCommitmentDecisionInsert},
      {"commitment_owner_decision", kOwnerRevisionCommitmentDecisionUpdate},
      {"commitment_owner_decision", kOwnerRevisionCommitmentDecisionDelete},
  }};
  for (const auto& trigger : triggers) {
    auto exists = table_exists(connection, trigger.table);
    if (!exists) return fail(exists.error());
    if (!*exists) continue;
    if (auto s = connection.exec(trigger.create); !s) return s;
  }
  return {};
}

}  // namespace velk::graph::schema
