#include "velk-graph/src/storage/uuid.h"

#include <openssl/rand.h>

namespace velk::graph {

std::string format_uuid(const UuidBytes& bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

StoreResult<std::string> new_uuid_v4() {
  UuidBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(StoreError::with_detail(StoreErrorKind::internal_error, "RandomSourceFailed",
                                        "the secure random source failed"));
  }
  bytes[6] = static_cast<std::uint8_t>(0x40 | (bytes[6] & 0x0F));  // version 4
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));  // variant 10
  return format_uuid(bytes);
}

}  // namespace velk::graph
