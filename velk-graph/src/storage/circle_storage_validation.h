#pragma once
// The check of the circle invitation tables of a workspace database before it
// is restored or installed: a backup copy carries no invitation links, every
// row names a well-formed scope, and every person anchor is a manual contact
// card of the owner's own making.
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// Passes at once when the database has no `circle_invite_binding` table.
// "schema_error" for a binding that still holds an invite link; a row of
// `circle_invite_binding`, `mesh_peer_person_link` or `circle_hint_state`
// whose account id, device id or workspace generation is not 1 to 128 bytes;
// or a binding or peer link whose person anchor is not an existing non-owner
// identity on a "manual" account. Engine failures come back as "busy" or
// "database_error".
StoreStatus validate_circle_storage(Connection& connection);

}  // namespace velk::graph
