#pragma once
// The safety number as the owner types it to confirm a peer's keys: digits
// in any grouping of spaces and line feeds.
#include <cstddef>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

inline constexpr std::size_t kSafetyNumberDigits = 60;

// The 60 digits of the typed text. Any character other than a digit, a
// space or a line feed, or a digit count other than 60: "invalid_selection".
StoreResult<std::string> typed_safety_number_digits(std::string_view typed);

}  // namespace velk::graph
