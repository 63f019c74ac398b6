#pragma once
// The exact links of owner-typed e-mail addresses, LinkedIn URLs and Telegram
// accounts belong to the identity store, which installs them here. Each
// merges into the person the other contacts that carry one of the person's
// owner-typed identifiers and returns the number of merges; until a link is
// installed it merges nothing. Both run inside the caller's transaction.
#include <cstdint>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

using ExactIdentifierLink = StoreResult<std::int64_t> (*)(Connection&, std::int64_t person_id);

// Install the links (nullptr removes one). Process-wide.
void set_exact_email_link(ExactIdentifierLink link);
void set_owner_exact_identifier_link(ExactIdentifierLink link);

// E-mail addresses (rule "owner.exact_email.v1").
StoreResult<std::int64_t> link_exact_email_identifiers(Connection& connection, std::int64_t person_id);
// LinkedIn URLs, Telegram user ids and usernames.
StoreResult<std::int64_t> link_owner_exact_identifiers(Connection& connection, std::int64_t person_id);

}  // namespace velk::graph
