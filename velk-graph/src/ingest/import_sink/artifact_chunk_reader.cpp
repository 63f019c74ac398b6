#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"

#include <algorithm>
#include <cstring>

namespace velk::graph::import_sink {

bool any_cancelled(const CancelFlags& flags) {
  for (const auto& flag : flags)
    if (flag && flag->load(std::memory_order_acquire)) return true;
  return false;
}

std::shared_ptr<MemoryChunkSource> MemoryChunkSource::split(std::string_view bytes, std::size_t chunk_size) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < bytes.size(); at += chunk_size) chunks.emplace_back(bytes.substr(at, chunk_size));
  return std::make_shared<MemoryChunkSource>(std::move(chunks));
}

StoreResult<std::optional<std::string>> MemoryChunkSource::fetch(std::string_view, std::uint64_t ordinal) {
  ++fetches_;
  if (fail_from_ && ordinal >= *fail_from_) return fail(failure_);
  if (ordinal >= chunks_.size()) return std::optional<std::string>{};
  return std::optional<std::string>(chunks_[ordinal]);
}

void MemoryChunkSource::fail_from(std::uint64_t ordinal, StoreError error) {
  fail_from_ = ordinal;
  failure_ = std::move(error);
}

ArtifactChunkReader::ArtifactChunkReader(std::shared_ptr<ArtifactChunkSource> source, std::string artifact_id,
                                         CancelFlags flags)
    : source_(std::move(source)), artifact_id_(std::move(artifact_id)), flags_(std::move(flags)) {}

std::expected<void, ByteReadError> ArtifactChunkReader::fill() {
  if (at_end_ || position_ < chunk_.size()) return {};
  auto fetched = source_->fetch(artifact_id_, next_ordinal_);
  if (!fetched) {
    StoreError recorded = std::move(fetched.error());
    if (recorded.kind == StoreErrorKind::busy || recorded.kind == StoreErrorKind::import_busy ||
        recorded.is_engine_busy_or_locked())
      recorded.kind = StoreErrorKind::busy;
    else if (recorded.source && recorded.source->type == ErrorSource::Type::engine)
      recorded.kind = StoreErrorKind::database_error;
    std::string text = recorded.describe();
    recorded_ = std::move(recorded);
    return std::unexpected(ByteReadError{std::move(text)});
  }
  if (!*fetched || (*fetched)->empty()) {
    at_end_ = true;
    return {};
  }
  chunk_ = std::move(**fetched);
  position_ = 0;
  ++next_ordinal_;
  return {};
}

std::expected<std::size_t, ByteReadError> ArtifactChunkReader::read(std::span<std::uint8_t> out) {
  if (any_cancelled(flags_)) return std::unexpected(ByteReadError{"cancelled"});
  if (out.empty() || at_end_) return 0;
  if (auto s = fill(); !s) return std::unexpected(std::move(s.error()));
  if (at_end_) return 0;
  std::size_t n = std::min(out.size(), chunk_.size() - position_);
  std::memcpy(out.data(), chunk_.data() + position_, n);
  position_ += n;
  return n;
}

std::expected<std::span<const std::uint8_t>, ByteReadError> ArtifactChunkReader::next_block(std::span<std::uint8_t>) {
  if (any_cancelled(flags_)) return std::unexpected(ByteReadError{"cancelled"});
  if (auto s = fill(); !s) return std::unexpected(std::move(s.error()));
  if (at_end_) return std::span<const std::uint8_t>();
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(chunk_.data()) + position_,
                                     chunk_.size() - position_);
  position_ = chunk_.size();
  return rest;
}

std::unique_ptr<ArtifactChunkReader> new_artifact_chunk_reader(std::shared_ptr<ArtifactChunkSource> source,
                                                               std::string artifact_id, CancelFlags flags) {
  return std::make_unique<ArtifactChunkReader>(std::move(source), std::move(artifact_id), std::move(flags));
}

bool ProgressByteStream::report_due() {
  if (read_ < mark_) return true;
  bool go_on = report_ ? report_(read_, total_) : true;
  mark_ = read_ > UINT64_MAX - kReportEvery ? UINT64_MAX : read_ + kReportEvery;
  return go_on;
}

std::expected<std::size_t, ByteReadError> ProgressByteStream::read(std::span<std::uint8_t> out) {
  if (!report_due()) return std::unexpected(ByteReadError{"import checkpoint stopped"});
  auto got = inner_.read(out);
  if (got) read_ += *got;
  return got;
}

}  // namespace velk::graph::import_sink
