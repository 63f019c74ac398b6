#include "velk-graph/src/mesh/safety_number_entry.h"

namespace velk::graph {

StoreResult<std::string> typed_safety_number_digits(std::string_view typed) {
  std::size_t count = 0;
  for (const char c : typed) {
    if (c >= '0' && c <= '9')
      ++count;
    else if (c != ' ' && c != '\n')
      return fail(StoreErrorKind::invalid_selection);
  }
  if (count != kSafetyNumberDigits) return fail(StoreErrorKind::invalid_selection);
  StoreResult<std::string> digits(std::in_place, kSafetyNumberDigits, '0');
  std::size_t next = 0;
  for (const char c : typed)
    if (c >= '0' && c <= '9') (*digits)[next++] = c;
  return digits;
}

}  // namespace velk::graph
