#include "velk-graph/src/storage/data_source_inventory.h"

#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

const std::string_view kDataSourceInventorySql =
    "SELECT account.id, account.owner_label, account.sync_state, account.created_at, (SELECT "
    "MAX(attempt.completed_at) FROM artifact_blob artifact JOIN artifact_import_attempt attempt ON "
    "attempt.artifact_id = artifact.id WHERE artifact.account_id = account.id AND attempt.state IN "
    "('completed','duplicate')), (SELECT COUNT(*) FROM source_identity identity WHERE identity.account_id = "
    "account.id AND identity.is_owner = 0), (SELECT COUNT(*) FROM chat WHERE chat.account_id = account.id), "
    "(SELECT COUNT(*) FROM chat WHERE chat.account_id = account.id AND (chat.kind IN "
    "('private_group','private_supergroup') OR (account.platform IN ('linkedin','whatsapp','apple') AND "
    "chat.container_kind = 'group'))), (SELECT COUNT(*) FROM message JOIN chat ON chat.id = message.chat_id "
    "WHERE message.account_id = account.id AND (chat.kind = 'personal_chat' OR (account.platform IN "
    "('linkedin','whatsapp','apple') AND chat.container_kind = 'dm'))), (SELECT COUNT(*) FROM message WHERE "
    "message.account_id = account.id), (SELECT COALESCE(SUM(byte_size), 0) FROM artifact_blob artifact WHERE "
    "artifact.account_id = account.id), (SELECT COUNT(*) FROM artifact_blob artifact WHERE artifact.account_id "
    "= account.id), (SELECT COUNT(*) FROM artifact_import_attempt attempt JOIN artifact_blob artifact ON "
    "artifact.id = attempt.artifact_id WHERE artifact.account_id = account.id AND artifact.source_family = "
    "'archive'), (SELECT COUNT(*) FROM artifact_import_attempt attempt JOIN artifact_blob artifact ON "
    "artifact.id = attempt.artifact_id WHERE artifact.account_id = account.id AND attempt.duplicate = 1 AND "
    "artifact.source_family = 'archive'), account.platform FROM source_account account ORDER BY "
    "account.created_at, account.id";

StoreResult<DataSourceInventoryRow> read_source_inventory_row(const Statement& row) {
  auto platform = row_columns::text(row, 14);
  if (!platform) return fail(platform.error());
  auto kind = data_source_kind_for_platform(*platform);
  if (!kind) return fail(kind.error());
  auto id = row_columns::int64(row, 0);
  if (!id) return fail(id.error());
  auto label = row_columns::text(row, 1);
  if (!label) return fail(label.error());
  auto state = row_columns::text(row, 2);
  if (!state) return fail(state.error());
  auto created = row_columns::int64(row, 3);
  if (!created) return fail(created.error());
  auto last_import = row_columns::optional_int64(row, 4);
  if (!last_import) return fail(last_import.error());

  DataSourceInventoryRow out;
  out.kind = *kind;
  out.account_id = *id;
  out.source_key = std::string(data_source_kind_text(*kind)) + ":" + std::to_string(*id);
  out.owner_label = std::move(*label);
  out.paused = *state == "paused";
  out.created_at = *created;
  out.last_completed_import_at = *last_import;
  std::uint64_t* counters[] = {&out.identities,      &out.chats,          &out.group_chats,
                               &out.direct_messages, &out.messages,       &out.artifact_bytes,
                               &out.artifacts,       &out.archive_imports, &out.duplicate_archive_imports};
  for (int i = 0; i < 9; ++i) {
    auto value = row_columns::count(row, 5 + i);
    if (!value) return fail(value.error());
    *counters[i] = *value;
  }
  return out;
}

StoreResult<std::vector<DataSourceInventoryRow>> read_data_source_inventory(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto stmt = (*connection)->cached(kDataSourceInventorySql);
  if (!stmt) return fail(stmt.error());
  std::vector<DataSourceInventoryRow> rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (!*step) return rows;
    auto row = read_source_inventory_row(*stmt);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
}

}  // namespace velk::graph
