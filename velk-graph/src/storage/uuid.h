#pragma once
// UUID text forms shared by every record that carries one.
#include <array>
#include <cstdint>
#include <string>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

using UuidBytes = std::array<std::uint8_t, 16>;

// The lower-case hyphenated text (8-4-4-4-12) of 16 bytes.
std::string format_uuid(const UuidBytes& bytes);

// A new random UUID (version 4) from the system's secure random source, as
// lower-case hyphenated text; a failing random source is "internal_error".
StoreResult<std::string> new_uuid_v4();

}  // namespace velk::graph
