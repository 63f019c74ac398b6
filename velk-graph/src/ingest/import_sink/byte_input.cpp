#include "velk-graph/src/ingest/import_sink/byte_input.h"

#include <algorithm>
#include <cstring>

namespace velk::graph::import_sink {

ByteInput::ByteInput(ByteStream& stream, std::shared_ptr<ReadWindow> window)
    : stream_(stream), window_(window ? std::move(window) : std::make_shared<ReadWindow>()) {}

bool ByteInput::refuse() {
  window_->exceeded = true;
  error_ = "record_limit";
  return false;
}

int ByteInput::refill() {
  if (!error_.empty()) return kFailed;
  if (at_end_) return kEnd;
  auto got = stream_.next_block(std::span<std::uint8_t>(buffer_, sizeof buffer_));
  if (!got) {
    error_ = got.error().message.empty() ? std::string("read failed") : got.error().message;
    return kFailed;
  }
  if (got->empty()) {
    at_end_ = true;
    return kEnd;
  }
  cur_ = got->data();
  end_ = got->data() + got->size();
  return *cur_;
}

std::expected<std::size_t, ByteReadError> MemoryByteStream::read(std::span<std::uint8_t> out) {
  std::size_t n = std::min(out.size(), bytes_.size() - offset_);
  if (n) std::memcpy(out.data(), bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::expected<std::span<const std::uint8_t>, ByteReadError> MemoryByteStream::next_block(std::span<std::uint8_t>) {
  auto rest = bytes_.subspan(offset_);
  offset_ = bytes_.size();
  return rest;
}

}  // namespace velk::graph::import_sink
