#pragma once
// The late creation batches: the backup import store (history, lineage,
// payload contents and archived analysis rows), the deleted owner accounts,
// the contact projection counters with the company index of address-book
// cards, and the contact projection generation counter. Each function runs
// one piece of a schema build; which pieces a target version gets is the
// caller's decision. None begins or ends a transaction.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// Import history of identity rows, one row per source row of a provenance.
extern const std::string_view kBackupImportHistoryBatch;
// Lineage of rows carried over from earlier imports.
extern const std::string_view kBackupImportLineageBatch;
// Payload contents by digest, their chunks and the chunk staging table.
extern const std::string_view kBackupPayloadContentBatch;
// Archived analysis rows, immutable once written.
extern const std::string_view kBackupArchivedAnalysisRowBatch;
// Digests of deleted owner accounts.
extern const std::string_view kDeletedOwnerAccountBatch;
// Projection row counts per (tier, is_service), their three triggers and the
// initial fill from the rows already present.
extern const std::string_view kContactProjectionCountBatch;
// The partial index of company cards.
extern const std::string_view kAddressBookCardCompanyIndexBatch;
// The single-row generation counter and its three triggers.
extern const std::string_view kContactProjectionGenerationBatch;
// The service flag of projection rows, for a projection table that lacks it.
// The same definition the Gmail classification step adds to older files.
extern const std::string_view kContactProjectionServiceColumn;

// Backup import history, lineage, payload contents and archived analysis
// rows (every target version).
StoreStatus run_backup_import_batches(Connection& connection);
// The deleted owner account table (targets from 239).
StoreStatus run_deleted_owner_account_batch(Connection& connection);
// The contact projection counters and the company card index (targets from
// 250). The counters key on `contact_projection.is_service`, so the column is
// added first when the projection table does not have it yet.
StoreStatus run_contact_projection_count_batches(Connection& connection);
// The contact projection generation counter (targets from 251).
StoreStatus run_contact_projection_generation_batch(Connection& connection);

}  // namespace velk::graph::schema
