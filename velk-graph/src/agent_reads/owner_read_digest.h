#pragma once
// The owner-read digest: a fingerprint of everything the owner-profile tool
// may show about the owner, taken at the start of its query and compared
// again before the answer leaves, so an edit of the owner's profile while the
// tool ran refuses the answer instead of mixing two states.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

inline constexpr std::size_t kOwnerDigestMaxValueBytes = 4096;
using OwnerReadDigest = std::array<std::uint8_t, 32>;

// Feeds one statement's rows into a running SHA-256: per row 0xFF and each
// column (NULL 0; integer 1 + 8 bytes little-endian; text or blob 2 + 8-byte
// length + bytes), then the row count. More than `row_cap` rows, a value over
// 4,096 bytes or a real column is "record_limit".
StoreStatus digest_query_rows(Connection& connection, EVP_MD_CTX* digest, std::string_view sql,
                              std::size_t row_cap);

// Needs the stored settings to allow the owner profile (lock off, access on,
// consent version 2 with the owner profile shared); else "record_limit".
StoreResult<OwnerReadDigest> digest_owner_agent_read(Connection& connection, const QueryContext& limits);

}  // namespace velk::graph
