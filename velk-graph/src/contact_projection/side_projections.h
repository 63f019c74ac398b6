#pragma once
// The small tables kept beside the contact projection that people filters
// and agent reads use without running the projection query: the countries
// of contacts' phone numbers, their address-book scopes (groups, cities,
// departments), their alternative names and the folded names of Apple group
// chats. They are computed into connection-local "next" tables inside the
// refresh's read transaction, then written where they differ.
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// Fills temp.contact_phone_country_next, temp.contact_scope_next,
// temp.contact_name_alias_next and (last) temp.apple_group_name_next, each
// dropped and created again; runs in the caller's transaction.
StoreStatus build_side_projections(Connection& connection);
StoreStatus build_apple_group_names(Connection& connection);

// Writes the differences between the next tables and the stored ones; in the
// caller's write transaction. Unchanged rows are not touched.
StoreStatus apply_side_projections(Connection& connection);

// Drops the next tables.
StoreStatus drop_side_projection_tables(Connection& connection);

}  // namespace velk::graph
