#pragma once
// The creation batches that run right after the base schema text, in this
// order. Each is a fixed text of statements; none begins or ends a
// transaction.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// Files and rows read from the source files of an artifact.
extern const std::string_view kSourceArtifactBatch;
// Contact projection, its revision counter (with its 'default' row) and state,
// and the triggers that raise the revision.
extern const std::string_view kContactProjectionBatch;
// Gmail import runs, mails, revisions, parties, observations and the
// full-text table over revisions with its two triggers.
extern const std::string_view kGmailImportBatch;
// Gmail account settings.
extern const std::string_view kGmailAccountSettingsBatch;
// vCard books, import runs, contacts, revisions and card observations.
extern const std::string_view kVcardStoreBatch;
// The workspace security row's table.
extern const std::string_view kWorkspaceSecurityBatch;
// WhatsApp sync state, contacts, chats, message sources, calls and call
// artifact observations.
extern const std::string_view kWhatsappStoreBatch;
// Archive chat ranges and live export gaps.
extern const std::string_view kArchiveChatRangeBatch;

// Runs the eight batches in order inside the caller's transaction (foreign
// keys off); the first failure stops the run.
StoreStatus run_source_creation_batches(Connection& connection);

}  // namespace velk::graph::schema
