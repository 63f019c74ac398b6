#include "velk-graph/src/storage/uuid_v7.h"

#include "velk-graph/src/storage/uuid.h"

#include <openssl/rand.h>

#include <chrono>

namespace velk::graph {

std::string format_uuid_v7(std::uint64_t unix_ms, const UuidV7Random& random) {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (40 - 8 * i));
  for (std::size_t i = 0; i < random.size(); ++i) bytes[6 + i] = random[i];
  bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0F));  // version 7
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));  // variant 10

  return format_uuid(bytes);
}

StoreResult<std::string> new_uuid_v7() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  if (since_epoch.count() < 0) {
    return fail(StoreError::with_detail(StoreErrorKind::internal_error, "ClockBeforeEpoch",
                                        "the system clock is before 1970"));
  }
  UuidV7Random random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return fail(StoreError::with_detail(StoreErrorKind::internal_error, "RandomSourceFailed",
                                        "the secure random source failed"));
  }
  return format_uuid_v7(static_cast<std::uint64_t>(since_epoch.count()), random);
}

}  // namespace velk::graph
