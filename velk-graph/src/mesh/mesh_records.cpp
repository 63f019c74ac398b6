#include "velk-graph/src/mesh/mesh_records.h"

#include "velk-graph/src/storage/clock.h"

namespace velk::graph {

StoreResult<std::optional<std::string>> load_processed_message_digest(const Store& store,
                                                                      const ProcessedMessageKey& key) {
  if (auto ok = validate_mesh_scope(key.scope); !ok) return fail(ok.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->cached(
      "SELECT digest FROM mesh_processed_message WHERE account_id=?1 AND device_id=?2 AND workspace_generation=?3 "
      "AND ticket_id=?4 AND kind=?5 AND message_id=?6");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(key.scope.account_id, key.scope.device_id, key.scope.workspace_generation, key.ticket_id,
                              key.kind, key.message_id);
      !b) {
    return fail(b.error());
  }
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  if (stmt->column_type(0) != 3) return fail(StoreErrorKind::database_error);
  return stmt->column_text(0);
}

StoreResult<std::vector<NamespaceCleanupRow>> list_pending_namespace_cleanups(const Store& store) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->cached(
      "SELECT account_id,device_id,reason,state,created_at,updated_at,completed_at FROM mesh_namespace_cleanup "
      "WHERE state='pending' ORDER BY updated_at,account_id,device_id LIMIT ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(kPendingNamespaceCleanupLimit); !b) return fail(b.error());
  std::vector<NamespaceCleanupRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // Text columns must hold text and time columns integers.
    for (int i = 0; i < 4; ++i) {
      if (stmt->column_type(i) != 3) return fail(StoreErrorKind::database_error);
    }
    if (stmt->column_type(4) != 1 || stmt->column_type(5) != 1) return fail(StoreErrorKind::database_error);
    if (!stmt->column_is_null(6) && stmt->column_type(6) != 1) return fail(StoreErrorKind::database_error);
    NamespaceCleanupRow out;
    out.account_id = stmt->column_text_or_empty(0);
    out.device_id = stmt->column_text_or_empty(1);
    out.reason = stmt->column_text_or_empty(2);
    out.state = stmt->column_text_or_empty(3);
    out.created_at = stmt->column_int64(4);
    out.updated_at = stmt->column_int64(5);
    if (!stmt->column_is_null(6)) out.completed_at = stmt->column_int64(6);
    rows.push_back(std::move(out));
  }
  return rows;
}

StoreStatus mark_reply_keychain_committed(const Store& store, const MeshScope& scope, std::string_view operation_id,
                                          std::string_view key_ref, std::string_view public_fields_json,
                                          const MeshKeyOperationWrite& write) {
  return save_mesh_key_operation(store, scope, operation_id, "reply", key_ref, public_fields_json,
                                 mesh_key_stage_text(MeshKeyStage::keychain_committed), &unix_now_secs, write);
}

StoreStatus check_reply_draft(const MeshScope& scope, const ReplyDraft& draft, const ReplyDraftRules& rules) {
  if (auto ok = validate_mesh_scope(scope); !ok) return ok;
  const auto invalid = [] { return fail(StoreErrorKind::invalid_selection); };
  if (!is_printable_id(draft.ticket_id)) return invalid();
  if (draft.expected_revision < 0 || draft.draft_revision <= 0) return invalid();
  if (draft.own_text.size() > kReplyOwnTextMaxBytes) return invalid();
  if (draft.status != "editing") return invalid();
  if (draft.reply_origin != "manual" && draft.reply_origin != "search") return invalid();
  const std::string_view mode = draft.editor_mode;
  if (mode != "text" && mode != "no_match" && mode != "declined") return invalid();
  if (!rules.decodes_as_search_revision || !rules.is_pristine_prepared_draft) {
    return fail(StoreErrorKind::internal_error);
  }

  const auto conflict = [] { return fail(StoreErrorKind::merge_conflict); };
  if (draft.selected_person_ref || draft.selected_field_mask != "[]") return conflict();
  const auto bound = draft.bound_source_revision ? std::optional<std::string_view>(*draft.bound_source_revision)
                                                 : std::optional<std::string_view>();
  if (mode == "no_match") {
    if (draft.reply_origin != "search" || !rules.decodes_as_search_revision(bound)) return conflict();
  } else if (bound) {
    const auto person = draft.selected_person_ref ? std::optional<std::string_view>(*draft.selected_person_ref)
                                                  : std::optional<std::string_view>();
    if (!rules.is_pristine_prepared_draft(mode, draft.reply_origin, bound, person, draft.selected_field_mask)) {
      return conflict();
    }
  }
  return {};
}

}  // namespace velk::graph
