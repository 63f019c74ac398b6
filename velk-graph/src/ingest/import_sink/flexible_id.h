#pragma once
// An export identifier written as a JSON string or a JSON integer.
#include <cstdint>
#include <string>
#include <variant>

#include "velk-graph/src/ingest/import_sink/json_pull.h"

namespace velk::graph::import_sink {

struct TextId {
  std::string text;
  bool operator==(const TextId&) const = default;
};
struct SignedId {
  std::int64_t value = 0;
  bool operator==(const SignedId&) const = default;
};
struct UnsignedId {
  std::uint64_t value = 0;  // only above the largest signed 64-bit value
  bool operator==(const UnsignedId&) const = default;
};
using FlexibleId = std::variant<TextId, SignedId, UnsignedId>;

inline constexpr std::string_view kFlexibleIdMismatch = "data did not match any variant of untagged enum FlexibleId";

// Reads one whole value at the reader's position; anything but a string or
// a 64-bit integer fails with the mismatch message.
JsonResult<FlexibleId> read_flexible_id(JsonPull& reader);
// Text as given; integers in decimal.
std::string flexible_id_text(const FlexibleId& id);

}  // namespace velk::graph::import_sink
