#include "velk-graph/src/mesh/peer_key_verification.h"

#include "velk-graph/src/mesh/pin_snapshot.h"
#include "velk-graph/src/mesh/safety_number_entry.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

StoreResult<ProjectionConnectionRow> read_projection_row(const Statement& row) {
  ProjectionConnectionRow out;
  RowFieldReader read(row);
  read(out.connection_id, row_columns::text, 0);
  read(out.peer_account_id, row_columns::text, 1);
  read(out.connection_epoch, row_columns::int64, 2);
  read(out.state, row_columns::text, 3);
  read(out.pending_snapshot_json, row_columns::optional_text, 4);
  read(out.snapshot_json, row_columns::optional_text, 5);
  read(out.updated_at, row_columns::int64, 6);
  read(out.accepted_pin, row_columns::optional_text, 7);
  read(out.trust_state, row_columns::text, 8);
  read(out.key_change_pending, row_columns::flag, 9);
  read(out.scope, row_columns::text, 10);
  read(out.community_id, row_columns::optional_text, 11);
  if (!read.status()) return fail(read.status().error());
  return out;
}

// The row of an existing, checked scope and id.
StoreResult<std::optional<ProjectionConnectionRow>> read_projection_connection(Connection& connection,
                                                                               const MeshScope& scope,
                                                                               std::string_view connection_id) {
  auto stmt = connection.cached(
      "SELECT c.connection_id,c.peer_account_id,c.connection_epoch,c.state,c.pending_snapshot_json,"
      "c.snapshot_json,c.updated_at,p.accepted_pin,p.trust_state,p.key_change_pending,c.scope,c.community_id "
      "FROM mesh_projection_connection c JOIN mesh_projection_pin p ON p.account_id=c.account_id AND "
      "p.device_id=c.device_id AND p.workspace_generation=c.workspace_generation AND "
      "p.connection_id=c.connection_id WHERE c.account_id=?1 AND c.device_id=?2 AND "
      "c.workspace_generation=?3 AND c.connection_id=?4");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(scope.account_id, scope.device_id, scope.workspace_generation, connection_id); !b)
    return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ProjectionConnectionRow>();
  auto read = read_projection_row(*stmt);
  if (!read) return fail(read.error());
  return std::optional<ProjectionConnectionRow>(std::move(*read));
}

// The active row trusting a snapshot at the given epoch, with that text.
struct TrustedRow {
  ProjectionConnectionRow row;
  std::string snapshot;
};

StoreResult<TrustedRow> trusted_active_row(Connection& connection, const MeshScope& scope,
                                           std::string_view connection_id, std::int64_t epoch) {
  auto row = read_projection_connection(connection, scope, connection_id);
  if (!row) return fail(row.error());
  if (!*row || (*row)->state != "active" || (*row)->connection_epoch != epoch)
    return fail(StoreErrorKind::invalid_selection);
  auto snapshot = current_pin_snapshot_text(**row);
  if (!snapshot) return fail(snapshot.error());
  return TrustedRow{std::move(**row), std::move(*snapshot)};
}

}  // namespace

StoreResult<std::optional<ProjectionConnectionRow>> load_projection_connection(Connection& connection,
                                                                               const MeshScope& scope,
                                                                               std::string_view connection_id) {
  if (auto ok = validate_mesh_scope(scope); !ok) return fail(ok.error());
  if (!is_printable_id(connection_id)) return fail(StoreErrorKind::invalid_selection);
  return read_projection_connection(connection, scope, connection_id);
}

StoreResult<std::string> current_pin_snapshot_text(const ProjectionConnectionRow& row) {
  const std::optional<std::string>& chosen = row.key_change_pending ? row.pending_snapshot_json : row.snapshot_json;
  if (!chosen) return fail(StoreErrorKind::invalid_selection);
  return *chosen;
}

StoreResult<ProjectionConnectionRow> write_peer_key_verification(Connection& connection,
                                                                 const PeerKeyVerification& v) {
  const MeshScope& s = v.scope;
  auto trusted = trusted_active_row(connection, s, v.connection_id, v.connection_epoch);
  if (!trusted) return fail(trusted.error());
  // A projection sync since the comparison changed what the connection
  // trusts: the owner never saw these keys.
  if (trusted->snapshot != v.compared_snapshot) return fail(StoreErrorKind::invalid_selection);
  const bool pending = trusted->row.key_change_pending;
  if (pending) {
    if (auto st = connection.execute(
            "UPDATE mesh_projection_connection SET snapshot_json=pending_snapshot_json,pending_snapshot_json=NULL,"
            "updated_at=?5 WHERE account_id=?1 AND device_id=?2 AND workspace_generation=?3 AND connection_id=?4 "
            "AND state='active'",
            s.account_id, s.device_id, s.workspace_generation, v.connection_id, v.now);
        !st)
      return fail(st.error());
  }
  if (auto st = connection.execute(
          "UPDATE mesh_projection_pin SET accepted_pin=?5,trust_state='verified',key_change_pending=0,updated_at=?6 "
          "WHERE account_id=?1 AND device_id=?2 AND workspace_generation=?3 AND connection_id=?4 AND "
          "key_change_pending=?7",
          s.account_id, s.device_id, s.workspace_generation, v.connection_id, v.pin_json, v.now, pending);
      !st)
    return fail(st.error());
  if (connection.changes() != 1) return fail(StoreErrorKind::invalid_selection);
  auto after = read_projection_connection(connection, s, v.connection_id);
  if (!after) return fail(after.error());
  if (!*after) return fail(StoreErrorKind::invalid_selection);
  return std::move(**after);
}

StoreResult<ProjectionConnectionRow> confirm_safety_number(const Store& store, const MeshScope& scope,
                                                           std::string_view connection_id, std::int64_t epoch,
                                                           std::string_view typed_digits, const SecondsClock& clock,
                                                           const SafetyNumberParty& own,
                                                           const PeerKeyVerificationWrite& write) {
  if (auto ok = validate_mesh_scope(scope); !ok) return fail(ok.error());
  if (!is_printable_id(connection_id) || epoch < 0) return fail(StoreErrorKind::invalid_selection);
  auto digits = typed_safety_number_digits(typed_digits);
  if (!digits) return fail(digits.error());
  if (!clock || !write) return fail(StoreErrorKind::internal_error);
  const std::int64_t now = clock();
  if (now < 0) return fail(StoreErrorKind::invalid_selection);

  TrustedRow trusted;
  {
    auto connection = store.connection();
    if (!connection) return fail(connection.error());
    auto row = trusted_active_row(**connection, scope, connection_id, epoch);
    if (!row) return fail(row.error());
    trusted = std::move(*row);
  }
  auto peer = decode_pin_snapshot(trusted.snapshot);
  if (!peer) return fail(peer.error());
  if (safety_number(own, safety_party_of(*peer)) != *digits) return fail(StoreErrorKind::invalid_selection);
  auto pin = encode_pin_record(*peer);
  if (!pin) return fail(StoreErrorKind::malformed_json);

  const PeerKeyVerification verification{scope, std::string(connection_id), epoch, std::move(trusted.snapshot),
                                         std::move(*pin), now};
  return store_write(store, WriteOptions{}, [&](Connection& connection) { return write(connection, verification); });
}

}  // namespace velk::graph
