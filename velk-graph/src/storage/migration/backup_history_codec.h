#pragma once
// Schema pieces of the backup restore merge: the step that keeps the import
// history able to record person rows (and creates the identity resolution
// switches and the direct-peer chat index), and the CREATE text of the
// historical payload table with the goal tables among its source tables.
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// The identity resolution switches with their 'default' row, and the
// direct-peer index of chats.
extern const std::string_view kIdentityResolutionPolicyBatch;

// The base CREATE text of `backup_import_payload` with its paging index: the
// table accepts the 108 source tables of the base allowlist, the last of them
// 'owner_verdict_event'. Later texts are built from it by adding names.
extern const std::string_view kBackupImportPayloadBaseText;

// When the stored CREATE text of `backup_import_history` does not name
// 'person', rebuilds the table with its current definition inside the
// savepoint backup_history_person_codec, keeping its rows and their ids (on
// failure the savepoint is rolled back and released, and the failure
// returned). Then creates what is missing of the identity resolution switches
// (with the 'default' row) and the index `chat_by_direct_peer`.
// A missing `backup_import_history` is "database_error"; engine failures are
// "busy" (extended code 517) or "database_error".
StoreStatus ensure_backup_history_codec(Connection& connection);

// `kBackupImportPayloadBaseText` with 'goal_sequence','goal_step',
// 'goal_event','goal_member_decision' added after 'owner_verdict_event' at
// the end of the source-table list.
std::string backup_payload_create_text();

}  // namespace velk::graph::schema
