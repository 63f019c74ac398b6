#pragma once
// Time-ordered UUIDs (version 7): 48 bits of Unix milliseconds, then random
// bits, with the version and variant fields set. Their text form sorts by
// creation time, which keeps identifiers made in sequence close together in
// an index.
#include <array>
#include <cstdint>
#include <string>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// The ten random bytes a UUIDv7 carries beside its timestamp (74 of their 80
// bits are used; the version and variant fields take the rest).
using UuidV7Random = std::array<std::uint8_t, 10>;

// The lower-case hyphenated text (8-4-4-4-12) of the UUIDv7 with timestamp
// `unix_ms` (only its low 48 bits are used) and the given random bytes.
std::string format_uuid_v7(std::uint64_t unix_ms, const UuidV7Random& random);

// A new UUIDv7 text from the system clock and the system's secure random
// source. A clock before 1970 or a random source that fails is
// "internal_error".
StoreResult<std::string> new_uuid_v7();

}  // namespace velk::graph
