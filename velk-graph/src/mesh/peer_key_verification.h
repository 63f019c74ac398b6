#pragma once
// The owner's confirmation of a peer's keys by the safety number read to
// them out of band: the typed digits are compared with the number of the two
// devices, and on a match the peer's current keys are pinned as verified.
// The write checks again, inside its transaction, that the keys compared are
// still the ones the connection trusts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/mesh/mesh_write_fronts.h"
#include "velk-graph/src/mesh/safety_number.h"
#include "velk-graph/src/storage/mesh_scope.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// One connection of the peer projection with its pin.
struct ProjectionConnectionRow {
  std::string connection_id;
  std::string peer_account_id;
  std::int64_t connection_epoch = 0;
  std::string state;
  std::optional<std::string> pending_snapshot_json;
  std::optional<std::string> snapshot_json;
  std::int64_t updated_at = 0;
  std::optional<std::string> accepted_pin;
  std::string trust_state;
  bool key_change_pending = false;
  std::string scope;  // "personal" or "community"
  std::optional<std::string> community_id;
  bool operator==(const ProjectionConnectionRow&) const = default;
};

// The connection of the scope with this id joined with its pin, in any
// state; absent when either row is missing. The scope is checked first.
StoreResult<std::optional<ProjectionConnectionRow>> load_projection_connection(Connection& connection,
                                                                               const MeshScope& scope,
                                                                               std::string_view connection_id);

// The snapshot the connection trusts: the pending one while a key change is
// pending, else the current one; "invalid_selection" when that one is absent.
StoreResult<std::string> current_pin_snapshot_text(const ProjectionConnectionRow& row);

// What the verification write is given.
struct PeerKeyVerification {
  MeshScope scope;
  std::string connection_id;
  std::int64_t connection_epoch = 0;
  std::string compared_snapshot;  // the snapshot text whose keys were compared
  std::string pin_json;           // the pin record of those keys
  std::int64_t now = 0;
};

// The peer-key verification write, run inside the write frame; gives the
// row as it stands after the write.
using PeerKeyVerificationWrite =
    std::function<StoreResult<ProjectionConnectionRow>(Connection&, const PeerKeyVerification&)>;

// The verification write of the projection tables: the active connection
// must still trust the compared snapshot at the same epoch
// ("invalid_selection" otherwise); a pending key change becomes the current
// snapshot; the pin records the keys as "verified" with no change pending.
StoreResult<ProjectionConnectionRow> write_peer_key_verification(Connection& connection,
                                                                 const PeerKeyVerification& verification);

// In order, every refusal "invalid_selection" unless named: a bad scope or
// connection id, a negative epoch or clock reading, typed text with anything
// but digits, spaces and line feeds or other than 60 digits; no active
// connection, another epoch or no trusted snapshot; a snapshot that is not
// a connection record ("malformed_json") or whose keys do not verify; typed
// digits that differ from the safety number of `own` and the peer. Then the
// write runs as one use of the write helper and its result is returned.
StoreResult<ProjectionConnectionRow> confirm_safety_number(
    const Store& store, const MeshScope& scope, std::string_view connection_id, std::int64_t epoch,
    std::string_view typed_digits, const SecondsClock& clock, const SafetyNumberParty& own,
    const PeerKeyVerificationWrite& write = write_peer_key_verification);

}  // namespace velk::graph
