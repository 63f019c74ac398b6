#include "velk-graph/src/storage/migration/version_steps_255_269.h"

#include <string>

#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/backup_touch_steps.h"
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"
#include "velk-graph/src/storage/migration/ensure_apple_sources.h"
#include "velk-graph/src/storage/migration/goal_steps.h"
#include "velk-graph/src/storage/migration/schema_checks.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/migration/step_helpers.h"

namespace velk::graph::schema {
namespace {

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Calls whose revision no longer qualifies once metadata is required go;
// zero-length calls that were busy or disconnected never connected.
std::string telegram_call_metadata_cleanup_sql() {
  std::string sql =
      "DELETE FROM telegram_call WHERE NOT EXISTS(SELECT 1 FROM message_revision r "
      "WHERE r.id=telegram_call.revision_id AND ";
  sql.append(kTelegramCallCoverageCondition);
  sql.append(
      ");\n"
      "UPDATE telegram_call SET state='not_connected' WHERE duration_seconds=0 "
      "AND discard_reason IN ('busy','disconnect');\n");
  return sql;
}

// The payload table text of the backup import that also accepts the owner
// join tables, listed after the goal tables.
std::string owner_join_payload_create_text() {
  std::string names = "'goal_member_decision'";
  for (const auto table : kOwnerJoinPayloadTables) names.append(",'").append(table).append("'");
  std::string text = backup_payload_create_text();
  replace_every(text, "'goal_member_decision'", names);
  return text;
}

}  // namespace

StoreStatus create_telegram_call_table(Connection& connection) {
  // These two rebuilds run with the rename rule as it is: no trigger or view
  // of another table names these tables, so renaming the copies rewrites
  // nothing.
  if (auto s = rebuild_table_definition(connection, "person_channel_aggregate", kChannelKindsBeforeTelegramCall,
                                        kChannelKindsWithTelegramCall);
      !s) {
    return s;
  }
  if (auto s = rebuild_table_definition(connection, "relationship_thread_episode", kEpisodeKindsBeforeTelegramCall,
                                        kEpisodeKindsWithTelegramCall);
      !s) {
    return s;
  }
  if (auto s = connection.exec(kTelegramCallMetadataCheckedColumn); !s) return s;
  if (auto s = connection.exec(kTelegramCallTableBatch); !s) return s;
  if (auto s = create_telegram_call_triggers(connection, false); !s) return s;
  if (auto s = connection.exec(kTelegramCallDirtyInsertTrigger); !s) return s;
  if (auto s = connection.exec(kTelegramCallDirtyDeleteTrigger); !s) return s;
  if (auto s = recreate_call_events_view(connection, true); !s) return s;
  return rebuild_telegram_calls(connection, false);
}

StoreStatus require_telegram_call_metadata(Connection& connection) {
  if (auto s = connection.exec(kTelegramCallProjectionTriggerDrops); !s) return s;
  if (auto s = create_telegram_call_triggers(connection, true); !s) return s;
  return connection.exec(telegram_call_metadata_cleanup_sql());
}

StoreStatus add_telegram_call_replay_failure(Connection& connection) {
  return connection.exec(kTelegramCallReplayFailureBatch);
}

StoreStatus add_address_book_added_on(Connection& connection) {
  auto rebuilt = with_legacy_alter_table(connection, [&] {
    return rebuild_table_definition(connection, "identity_attribute_observation", kAttributeFieldsBeforeAddedOn,
                                    kAttributeFieldsWithAddedOn);
  });
  if (!rebuilt) return rebuilt;
  return connection.exec(kAddressBookAddedOnBatch);
}

StoreStatus create_telegram_top_peer(Connection& connection) {
  if (auto s = connection.exec(kTelegramTopPeerBatch); !s) return s;
  return recheck_telegram_call_metadata(connection);
}

StoreStatus drop_telegram_top_peer_label(Connection& connection) {
  if (auto s = connection.exec(kTelegramTopPeerLabelBatch); !s) return s;
  return recheck_telegram_call_metadata(connection);
}

StoreStatus add_telegram_frequent_contacts_indexes(Connection& connection) {
  return connection.exec(kTelegramFrequentContactsIndexes);
}

StoreStatus create_owner_join_tables(Connection& connection) {
  auto rebuilt = with_legacy_alter_table(connection, [&] {
    return rebuild_table_definition(connection, "person_identity_link", kLinkMethodsBeforeCohortReplay,
                                    kLinkMethodsWithCohortReplay);
  });
  if (!rebuilt) return rebuilt;
  if (auto s = connection.exec(kOwnerJoinTablesBatch); !s) return s;
  if (auto s = ensure_backup_payload_allowlist(connection, owner_join_payload_create_text(), kOwnerJoinPayloadTables);
      !s) {
    return s;
  }
  // The content index of payload digests, when absent (the same statement
  // the goal sequences step runs).
  return connection.exec(kBackupPayloadUsageIndexBatch);
}

StoreStatus step_to_262(Connection& connection) {
  if (auto s = create_owner_join_tables(connection); !s) return s;
  return connection.execute(kRecordAppliedResolverVersionSql, kAppliedIdentityResolverVersion);
}

StoreStatus create_model_merge_tables(Connection& connection) {
  auto rebuilt = with_legacy_alter_table(connection, [&]() -> StoreStatus {
    if (auto s = rebuild_table_definition(connection, "owner_join_cohort", kCohortOriginsBeforeModelAuto,
                                          kCohortOriginsWithModelAuto);
        !s) {
      return s;
    }
    return rebuild_table_definition(connection, "backup_import_history", kHistoryTablesBeforeModelMerge,
                                    kHistoryTablesWithModelMerge);
  });
  if (!rebuilt) return rebuilt;
  return connection.exec(kModelMergeTablesBatch);
}

StoreStatus add_context_corridors(Connection& connection) { return connection.exec(kContextCorridorsBatch); }

StoreStatus add_waiting_goal_indexes(Connection& connection) { return connection.exec(kWaitingGoalIndexes); }

StoreStatus create_rule_merge_tables(Connection& connection) {
  auto rebuilt = with_legacy_alter_table(connection, [&]() -> StoreStatus {
    if (auto s = rebuild_table_definition(connection, "owner_join_cohort", kCohortOriginsWithModelAuto,
                                          kCohortOriginsWithRuleAuto);
        !s) {
      return s;
    }
    return rebuild_table_definition(connection, "model_merge_run", kRunKindsBeforeRuleAuto, kRunKindsWithRuleAuto);
  });
  if (!rebuilt) return rebuilt;
  if (auto s = connection.exec(kRuleMergeTablesBatch); !s) return s;
  return mark_identities_for_name_rule(connection);
}

StoreStatus add_goal_outcome_indexes(Connection& connection) { return connection.exec(kGoalOutcomeIndexes); }

StoreStatus add_commitment_summary_digest(Connection& connection) {
  return connection.exec(kCommitmentSummaryDigestColumn);
}

StoreStatus add_agent_proposal_ingested_index(Connection& connection) {
  return connection.exec(kAgentProposalIngestedIndex);
}

}  // namespace velk::graph::schema
