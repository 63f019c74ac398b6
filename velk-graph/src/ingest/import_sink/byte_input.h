#pragma once
// The byte feed under the export's JSON reader: one byte of look-ahead over a
// buffered block, with the shared size window counted as bytes are consumed.
// A peeked byte is counted only when it is consumed, so the separator after a
// number belongs to the piece that follows it, as it does after a string.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::import_sink {

// The byte window a walk arms around one guarded piece (a key, a value, a
// row, a message). While open, every consumed byte counts; a byte past the
// limit sets `exceeded` and fails the read with "record_limit".
struct ReadWindow {
  std::uint64_t consumed = 0;
  std::uint64_t limit = 0;
  bool open = false;
  bool exceeded = false;

  void open_with(std::uint64_t new_limit) {
    consumed = 0;
    limit = new_limit;
    open = true;
    exceeded = false;
  }
  void close() { open = false; }
};

inline constexpr std::uint64_t kKeyWindow = 65'536;
inline constexpr std::uint64_t kRecordWindow = 65'536;
inline constexpr std::uint64_t kMessageWindow = 8'388'608;
inline constexpr std::uint64_t kSkipWindow = 8'388'608;

// A failed read of the byte stream: its text ("cancelled", "record_limit", or
// the store's failure) travels up as the walk's cause.
struct ByteReadError {
  std::string message;
};

// A plain stream of bytes: `read` copies up to `out.size()` bytes and answers
// how many (0 at the end).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual std::expected<std::size_t, ByteReadError> read(std::span<std::uint8_t> out) = 0;
  // The next run of bytes (empty at the end), valid until the next call.
  // Streams that hold their bytes already answer a view of them; others read
  // into `scratch`.
  virtual std::expected<std::span<const std::uint8_t>, ByteReadError> next_block(std::span<std::uint8_t> scratch) {
    auto n = read(scratch);
    if (!n) return std::unexpected(std::move(n.error()));
    return std::span<const std::uint8_t>(scratch.data(), *n);
  }
  // The store failure met while reading, if any; it outranks every other
  // failure of the walk.
  virtual std::optional<StoreError> recorded_failure() const { return std::nullopt; }
};

// The buffered, windowed byte feed the JSON reader pulls from.
class ByteInput {
 public:
  explicit ByteInput(ByteStream& stream, std::shared_ptr<ReadWindow> window = nullptr);
  ByteInput(const ByteInput&) = delete;
  ByteInput& operator=(const ByteInput&) = delete;

  static constexpr int kEnd = -1;
  static constexpr int kFailed = -2;

  // The next byte without consuming it; kEnd at the end, kFailed when the
  // stream failed (see `error`).
  int peek() {
    if (cur_ != end_) [[likely]] return *cur_;
    return refill();
  }
  // Consumes the peeked byte. False when the window refuses it.
  bool bump() {
    if (window_open()) [[unlikely]] {
      if (!count_one()) return false;
    }
    ++cur_;
    ++position_;
    return true;
  }
  // The bytes that can be consumed at once: buffered and inside the window.
  // Empty when a refill is due or the window is full.
  std::span<const std::uint8_t> run() const {
    std::size_t n = static_cast<std::size_t>(end_ - cur_);
    if (window_ && window_->open) {
      std::uint64_t room = window_->consumed >= window_->limit ? 0 : window_->limit - window_->consumed;
      if (room < n) n = static_cast<std::size_t>(room);
    }
    return {cur_, n};
  }
  // Consumes `n` bytes of `run()`.
  void advance(std::size_t n) {
    if (window_ && window_->open) window_->consumed += n;
    cur_ += n;
    position_ += n;
  }

  ReadWindow& window() { return *window_; }
  const std::shared_ptr<ReadWindow>& shared_window() const { return window_; }
  std::uint64_t position() const { return position_; }
  const std::string& error() const { return error_; }
  std::optional<StoreError> recorded_failure() const { return stream_.recorded_failure(); }

 private:
  bool window_open() const { return window_->open; }
  bool count_one() {
    ReadWindow& w = *window_;
    if (w.consumed >= w.limit) return refuse();
    ++w.consumed;
    return true;
  }
  bool refuse();
  int refill();

  ByteStream& stream_;
  std::shared_ptr<ReadWindow> window_;
  std::uint8_t buffer_[16384];
  const std::uint8_t* cur_ = buffer_;
  const std::uint8_t* end_ = buffer_;
  std::uint64_t position_ = 0;
  bool at_end_ = false;
  std::string error_;
};

// A stream over bytes in memory (tests, the fuzz target, the owner probe).
class MemoryByteStream final : public ByteStream {
 public:
  explicit MemoryByteStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit MemoryByteStream(std::string_view bytes)
      : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}
  std::expected<std::size_t, ByteReadError> read(std::span<std::uint8_t> out) override;
  std::expected<std::span<const std::uint8_t>, ByteReadError> next_block(std::span<std::uint8_t> scratch) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace velk::graph::import_sink
