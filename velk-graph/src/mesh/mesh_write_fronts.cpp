#include "velk-graph/src/mesh/mesh_write_fronts.h"

namespace velk::graph {

StoreResult<bool> queue_circle_cancel(const Store& store, const MeshScope& scope, const CircleCancelRequest& request,
                                      const CircleCancelEnqueue& enqueue, const WriteOptions& options) {
  if (request.created_at < 0) return fail(StoreErrorKind::invalid_selection);
  // The enqueue refuses it as well; refusing here keeps the write from starting.
  if (request.grant_revision < 0) return fail(StoreErrorKind::invalid_selection);
  if (is_nil_uuid(request.operation_id) || is_nil_uuid(request.task_id) || is_nil_uuid(request.intent_id)) {
    return fail(StoreErrorKind::invalid_selection);
  }
  if (request.actor == CircleActor::owner && !request.owner_confirmed) return fail(StoreErrorKind::invalid_selection);
  if (request.origin_operation_id &&
      (is_nil_uuid(*request.origin_operation_id) || *request.origin_operation_id == request.operation_id)) {
    return fail(StoreErrorKind::invalid_selection);
  }
  auto scope_key = circle_scope_key(scope);
  if (!scope_key) return fail(scope_key.error());
  auto digest = circle_cancel_digest(request);
  if (!digest) return fail(digest.error());
  if (!enqueue) return fail(StoreErrorKind::internal_error);

  const CircleCancelWrite write{std::move(*scope_key), std::move(*digest), std::string(circle_cancel_authority(request)),
                                cancel_task_payload_json(request), request};
  return store_write(store, options, [&](Connection& conn) { return enqueue(conn, write); });
}

StoreResult<std::int64_t> circle_write_clock(const CircleWriteGuardAndClock& guard_and_clock) {
  if (!guard_and_clock.guard || !guard_and_clock.clock) return fail(StoreErrorKind::internal_error);
  if (auto allowed = guard_and_clock.guard(); !allowed) return fail(allowed.error());
  const auto since_epoch = guard_and_clock.clock().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) return fail(StoreErrorKind::ai_execution_stale);
  return static_cast<std::int64_t>(seconds);
}

StoreResult<std::int64_t> count_processed_request(Connection& conn, const MeshScope& scope,
                                                  std::string_view ticket_id, std::string_view message_id) {
  if (auto ok = validate_mesh_scope(scope); !ok) return fail(ok.error());
  return conn.query_int64(
      "SELECT COUNT(*) FROM mesh_processed_message WHERE account_id=?1 AND device_id=?2 AND "
      "workspace_generation=?3 AND ticket_id=?4 AND kind='request' AND message_id=?5",
      scope.account_id, scope.device_id, scope.workspace_generation, ticket_id, message_id);
}

namespace {
bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c > 0x7F) return false;
  }
  return true;
}
}  // namespace

StoreStatus save_mesh_key_operation(const Store& store, const MeshScope& scope, std::string_view operation_id,
                                    std::string_view kind, std::string_view key_ref,
                                    std::string_view public_fields_json, std::string_view stage,
                                    const SecondsClock& clock, const MeshKeyOperationWrite& write) {
  if (auto ok = validate_mesh_scope(scope); !ok) return ok;
  for (std::string_view id : {operation_id, kind, key_ref, stage}) {
    if (!is_printable_id(id)) return fail(StoreErrorKind::invalid_selection);
  }
  auto parsed_stage = parse_mesh_key_stage(stage);
  if (!parsed_stage) return fail(parsed_stage.error());
  if (public_fields_json.size() > kMeshKeyPublicFieldsMaxBytes || !is_ascii(public_fields_json)) {
    return fail(StoreErrorKind::invalid_selection);
  }
  if (!clock || !write) return fail(StoreErrorKind::internal_error);

  const MeshKeyOperation operation{scope,
                                   std::string(operation_id),
                                   std::string(kind),
                                   std::string(key_ref),
                                   std::string(public_fields_json),
                                   *parsed_stage,
                                   clock()};
  return store_write(store, WriteOptions{}, [&](Connection& conn) { return write(conn, operation); });
}

}  // namespace velk::graph
