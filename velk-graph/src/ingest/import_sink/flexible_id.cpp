#include "velk-graph/src/ingest/import_sink/flexible_id.h"

#include <cstdint>

namespace velk::graph::import_sink {

JsonResult<FlexibleId> read_flexible_id(JsonPull& reader) {
  auto type = reader.peek_type();
  if (!type) return std::unexpected(type.error());
  if (*type == JsonType::string) {
    TextId id;
    if (auto s = reader.read_string(id.text); !s) return std::unexpected(s.error());
    return id;
  }
  if (*type == JsonType::number) {
    auto n = reader.read_number();
    if (!n) return std::unexpected(n.error());
    if (n->form == JsonNumber::Form::negative_int) return SignedId{n->i};
    if (n->form == JsonNumber::Form::unsigned_int) {
      if (n->u <= static_cast<std::uint64_t>(INT64_MAX)) return SignedId{static_cast<std::int64_t>(n->u)};
      return UnsignedId{n->u};
    }
    return std::unexpected(reader.custom(std::string(kFlexibleIdMismatch)));
  }
  // The whole value is read first, so its syntax and windows still apply.
  if (auto s = reader.skip_value(); !s) return std::unexpected(s.error());
  return std::unexpected(reader.custom(std::string(kFlexibleIdMismatch)));
}

std::string flexible_id_text(const FlexibleId& id) {
  if (const auto* t = std::get_if<TextId>(&id)) return t->text;
  if (const auto* s = std::get_if<SignedId>(&id)) return std::to_string(s->value);
  return std::to_string(std::get<UnsignedId>(id).value);
}

}  // namespace velk::graph::import_sink
