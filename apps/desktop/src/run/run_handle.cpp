#include "apps/desktop/src/run/run_handle.h"

#include <openssl/rand.h>

#include <chrono>
#include <utility>

#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::desktop {

namespace {

constexpr std::uint64_t kCounterBits = 42;
constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << kCounterBits;

struct RunIdClock {
  std::mutex mutex;
  std::uint64_t last_ms = 0;
  std::uint64_t counter = 0;
};

RunIdClock& run_id_clock() {
  static RunIdClock clock;
  return clock;
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace

void SharedTextSlot::set(std::string value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
}

void SharedTextSlot::clear() {
  std::lock_guard lock(mutex_);
  value_.reset();
}

std::optional<std::string> SharedTextSlot::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::string run_id_text(std::uint64_t unix_ms, std::uint64_t counter, std::uint32_t random_low) {
  // rand_a (12 bits) holds the counter's top, the next 30 bits of rand_b its
  // rest, and the last 32 bits are random; the version and variant bits sit
  // in the places `format_uuid_v7` sets.
  counter &= kCounterLimit - 1;
  const std::uint64_t high = counter >> 30;               // 12 bits
  const std::uint64_t low = counter & ((1ULL << 30) - 1);  // 30 bits
  graph::UuidV7Random random{};
  random[0] = static_cast<std::uint8_t>((high >> 8) & 0x0F);
  random[1] = static_cast<std::uint8_t>(high & 0xFF);
  random[2] = static_cast<std::uint8_t>((low >> 24) & 0x3F);
  random[3] = static_cast<std::uint8_t>((low >> 16) & 0xFF);
  random[4] = static_cast<std::uint8_t>((low >> 8) & 0xFF);
  random[5] = static_cast<std::uint8_t>(low & 0xFF);
  random[6] = static_cast<std::uint8_t>(random_low >> 24);
  random[7] = static_cast<std::uint8_t>(random_low >> 16);
  random[8] = static_cast<std::uint8_t>(random_low >> 8);
  random[9] = static_cast<std::uint8_t>(random_low);
  return graph::format_uuid_v7(unix_ms, random);
}

std::string next_run_id() {
  std::uint32_t random_low = 0;
  // A failing random source leaves the low bits zero: the ids stay unique
  // and ordered through the timestamp and the counter.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&random_low), sizeof random_low) != 1) random_low = 0;
  std::uint64_t ms = 0;
  std::uint64_t counter = 0;
  {
    RunIdClock& clock = run_id_clock();
    std::lock_guard lock(clock.mutex);
    const std::uint64_t now = wall_clock_ms();
    if (now > clock.last_ms) {
      clock.last_ms = now;
      clock.counter = 0;
    } else if (++clock.counter == kCounterLimit) {
      // Used up within one millisecond (or the clock went back): borrow the next.
      ++clock.last_ms;
      clock.counter = 0;
    }
    ms = clock.last_ms;
    counter = clock.counter;
  }
  return run_id_text(ms, counter, random_low);
}

RunHandle new_run_handle() {
  return RunHandle{next_run_id(), std::make_shared<std::atomic<bool>>(false), std::make_shared<SharedTextSlot>(),
                   std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<SharedTextSlot>()};
}

}  // namespace velk::desktop
