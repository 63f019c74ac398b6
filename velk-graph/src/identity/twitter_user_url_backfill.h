#pragma once
// Gives every stable X identity whose external id carries its numeric account
// ("user:<id>") the canonical profile address of that account as a current
// identifier, for identities imported before such addresses were recorded.
// Runs at every opening of an existing workspace; identities that already
// have a current X address are not looked at again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

inline constexpr std::string_view kTwitterStableUserIdKey = "twitter:stable-user-id:v1";
// More candidates than this refuse the backfill with "record_limit".
inline constexpr std::int64_t kTwitterBackfillLimit = 250000;

// In one deferred transaction on `connection`: selects the candidates, records
// the address of each whose external id is "user:" and a number that the
// normaliser accepts unchanged (label "unknown", provenance "archive", the key
// above, the identity's smallest artifact), refreshes the frequency of the
// identifiers touched, commits. Gives the number of observations written.
// Any error rolls the whole backfill back.
StoreResult<std::size_t> backfill_twitter_user_urls(Connection& connection);

}  // namespace velk::graph
